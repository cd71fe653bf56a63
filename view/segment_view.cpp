#include "view/segment_view.h"

#include "view/snapshot.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_1_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QOffscreenSurface>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qelt {

namespace {

// Caption of the message boxes that bring no caption of their own.
const char* const kAppTitle = "QELT v1.0";

// What Qt says when the platform cannot put an OpenGL widget on screen.
const char* const kWidgetRefusal = "QOpenGLWidget is not supported on this platform";
QtMessageHandler g_previousHandler = nullptr;
bool g_widgetRefused = false;

void noteWidgetRefusal(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String(kWidgetRefusal)))
        g_widgetRefused = true;
    else if (g_previousHandler != nullptr)
        g_previousHandler(type, context, message);
}

// Qt tells only in a warning, when an OpenGL widget is made, whether the platform composites
// such widgets (X11 without its GL integration, offscreen and minimal do not). Qt 6.4 puts
// every window that holds one on the OpenGL path all the same, and that window crashes at
// its first flush. A probe widget is made while the warning is watched for (and kept out of
// the output: the view itself has said it already).
bool platformTakesOpenGlWidgets()
{
    g_widgetRefused = false;
    g_previousHandler = qInstallMessageHandler(noteWidgetRefusal);
    {
        const QOpenGLWidget probe;
    }
    qInstallMessageHandler(g_previousHandler);
    return !g_widgetRefused;
}

// True when a context of the default format can be made and made current; whatever context
// was current stays current.
bool contextCanBeMadeCurrent()
{
    QOpenGLContext* const previous = QOpenGLContext::currentContext();
    QSurface* const previousSurface = previous != nullptr ? previous->surface() : nullptr;
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    QOffscreenSurface surface;
    bool current = false;
    if (context.create()) {
        surface.setFormat(context.format());
        surface.create();
        current = surface.isValid() && context.makeCurrent(&surface);
    }
    if (current)
        context.doneCurrent();
    if (previous != nullptr)
        previous->makeCurrent(previousSurface);
    return current;
}

// The scale bar: a white bar with its length in picture pixels, on a dark plate.
class ScaleBar : public QWidget {
public:
    explicit ScaleBar(const CSegmentView& view, QWidget* parent) : QWidget(parent), m_view(view)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(200, 34);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 160));
        const double length = m_view.scaleBarWidth();
        const int pixels = m_view.scaleBarPixels();
        if (pixels <= 0)
            return;
        const int left = width() - 10 - static_cast<int>(std::lround(length));
        painter.fillRect(QRectF(left, height() - 12, length, 4), Qt::white);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 2, width() - 10, height() - 16), Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1 px").arg(pixels));
    }

private:
    const CSegmentView& m_view;
};

}  // namespace

CSegmentView::CSegmentView(SegmentationSettings& settings, ImageState& state, QWidget* parent)
    : QOpenGLWidget(parent), m_settings(settings), m_state(state)
{
    m_texture.format = kFormatBgr;
    m_state.inputBuffer.clear();
    m_state.outputBuffer.clear();
    applyDefaultSettings(m_settings);
    // The frame hands its focus on to the view, which takes the region keys.
    setFocusPolicy(Qt::StrongFocus);
    if (!OpenGlAvailable()) {
        // A blank area in the view's place; the view never joins a window, nor draws.
        m_standIn = new QWidget;
        m_standIn->setFocusPolicy(Qt::StrongFocus);
        QPalette palette = m_standIn->palette();
        palette.setColor(QPalette::Window, Qt::black);
        m_standIn->setPalette(palette);
        m_standIn->setAutoFillBackground(true);
        m_standIn->installEventFilter(this);
    }
}

CSegmentView::~CSegmentView()
{
    // Qt releases a context that exists; releasing one that was never made fails.
    if (m_glState == GlState::NoContext)
        ShowGlMessage("Could not delete RC", nullptr);
    // The stand-in goes with the view, unless the window it was placed in went first.
    delete m_standIn.data();
}

bool CSegmentView::OpenGlAvailable()
{
    // The platform and the default format stay the same for the life of the process.
    static const bool available = platformTakesOpenGlWidgets() && contextCanBeMadeCurrent();
    return available;
}

QWidget* CSegmentView::windowWidget()
{
    if (m_standIn != nullptr)
        return m_standIn.data();
    return this;
}

void CSegmentView::ShowGlMessage(const char* text, QWidget* owner)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), QString::fromLatin1(text),
                    QMessageBox::Ok, owner);
    box.exec();
}

void CSegmentView::ReportGlFailure(GlState state, const char* text)
{
    m_glState = state;
    // Shown once the event that set up the context has been handled.
    if (text != nullptr)
        QMetaObject::invokeMethod(this, [this, text] { ShowGlMessage(text, windowWidget()); }, Qt::QueuedConnection);
}

void CSegmentView::initializeGL()
{
    if (QOpenGLContext::currentContext() != context()) {
        ReportGlFailure(GlState::NotCurrent, "Error making RC Current");
        return;
    }
    // Without the fixed-function pipeline there is no fitting pixel format: no context,
    // and nothing said until the window goes.
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_1_1>(context());
    if (gl == nullptr || !gl->initializeOpenGLFunctions()) {
        ReportGlFailure(GlState::NoContext, nullptr);
        return;
    }
    m_gl = gl;
    m_glState = GlState::Ready;
    m_gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // A picture loaded before the window first showed (named on the command line) gets
    // its texture now.
    if (m_state.imageLoaded && !m_state.inputBuffer.empty()) {
        m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        m_texture.format = kFormatRgb;
        m_texture.setImage(*m_gl, m_state.imageWidth, m_state.imageHeight, m_state.inputBuffer.data());
    }
}

bool CSegmentView::event(QEvent* event)
{
    const bool handled = QOpenGLWidget::event(event);
    // Qt sets up the context when the window first shows with a size.
    if (event->type() == QEvent::Show || event->type() == QEvent::Resize)
        CheckGlSetUp(*this);
    return handled;
}

bool CSegmentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_standIn)
        return QOpenGLWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Resize:
        CheckGlSetUp(*m_standIn);
        return false;
    case QEvent::KeyPress:
        // The region keys work without a picture on screen; Tab moves no focus here either.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    default:
        return false;
    }
}

void CSegmentView::CheckGlSetUp(const QWidget& shown)
{
    // Reported once, when the widget first shows with a size.
    if (m_glState != GlState::NotSetUp || !shown.isVisible() || shown.size().isEmpty())
        return;
    if (shown.window()->windowHandle() == nullptr)
        ReportGlFailure(GlState::NoContext, "Error Obtaining DC");
    else if (context() == nullptr || !context()->isValid())
        ReportGlFailure(GlState::NoContext, "Error Creating RC");
    else
        ReportGlFailure(GlState::NotCurrent, "Error making RC Current");
}

void CSegmentView::resizeGL(int width, int height)
{
    placeOverlays();
    const qreal ratio = devicePixelRatioF();
    OnSize(qRound(width * ratio), qRound(height * ratio));
}

void CSegmentView::OnSize(int cx, int cy)
{
    if (cx <= 0 || cy <= 0 || m_gl == nullptr)
        return;
    double rx = 1.0;
    double ry = 1.0;
    if (m_state.imageLoaded) {
        rx = static_cast<double>(m_state.imageWidth) / cx;
        ry = static_cast<double>(m_state.imageHeight) / cy;
    }
    m_gl->glViewport(0, 0, cx, cy);
    // A box whose shorter side is 1 keeps the picture's ratio on the 0.1..0.9 quad.
    m_gl->glMatrixMode(GL_PROJECTION);
    m_gl->glLoadIdentity();
    m_box = rx > ry ? QPointF(1.0, rx / ry) : QPointF(ry / rx, 1.0);
    m_gl->glOrtho(0.0, m_box.x(), 0.0, m_box.y(), -1.0, 1.0);
    m_gl->glMatrixMode(GL_MODELVIEW);
    m_gl->glLoadIdentity();
    // Rows of 3 x width bytes carry no padding.
    m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    m_gl->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<float>(GL_CLAMP));
    m_gl->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<float>(GL_CLAMP));
    m_gl->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(GL_LINEAR));
    m_gl->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(GL_LINEAR));
}

void CSegmentView::paintGL()
{
    OnPaint();
}

void CSegmentView::OnPaint()
{
    if (m_gl == nullptr)
        return;
    m_gl->glClear(GL_COLOR_BUFFER_BIT);
    DrawImageQuad();
    m_gl->glFinish();
}

void CSegmentView::DrawImageQuad()
{
    // A texture that could not be made for this picture may still hold the last one.
    if (!m_state.imageLoaded || !m_texture.ready)
        return;
    const auto sMax = static_cast<float>(m_texture.sMax);
    const auto tMax = static_cast<float>(m_texture.tMax);
    m_gl->glLoadIdentity();
    if (m_exploring) {
        // Zoomed pixels stay sharp; the classic placement keeps the classic filter.
        const bool zoomed = m_zoom != 1.0 || !m_offset.isNull();
        m_gl->glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                              static_cast<float>(zoomed ? GL_NEAREST : GL_LINEAR));
        if (zoomed) {
            m_gl->glTranslated(m_offset.x(), m_offset.y(), 0.0);
            m_gl->glScaled(m_zoom, m_zoom, 1.0);
        }
    }
    m_gl->glEnable(GL_TEXTURE_2D);
    // Texture row 0, the picture's bottom row, lands on the quad's bottom edge.
    m_gl->glBegin(GL_QUADS);
    m_gl->glTexCoord2f(0.0f, 0.0f);
    m_gl->glVertex2f(0.1f, 0.1f);
    m_gl->glTexCoord2f(0.0f, tMax);
    m_gl->glVertex2f(0.1f, 0.9f);
    m_gl->glTexCoord2f(sMax, tMax);
    m_gl->glVertex2f(0.9f, 0.9f);
    m_gl->glTexCoord2f(sMax, 0.0f);
    m_gl->glVertex2f(0.9f, 0.1f);
    m_gl->glEnd();
    m_gl->glDisable(GL_TEXTURE_2D);
}

void CSegmentView::definePicture()
{
    m_texture.format = kFormatRgb;
    makeCurrent();
    if (m_gl != nullptr)
        m_texture.setImage(*m_gl, m_state.imageWidth, m_state.imageHeight, m_state.inputBuffer.data());
}

void CSegmentView::fitPicture()
{
    makeCurrent();
    const qreal ratio = devicePixelRatioF();
    OnSize(qRound(width() * ratio), qRound(height() * ratio));
    update();
}

void CSegmentView::showPixels(const std::uint8_t* pixels)
{
    makeCurrent();
    if (m_gl != nullptr)
        m_texture.replacePixels(*m_gl, pixels);
    repaint();
}

Outcome<> CSegmentView::saveSnapshot(const QString& path)
{
    makeCurrent();
    if (m_gl == nullptr)
        return {};
    // The frame on screen is drawn again into the bound framebuffer, then read back.
    OnPaint();
    return SaveSnapshot(path);
}

void CSegmentView::keyPressEvent(QKeyEvent* event)
{
    // The region keys are those of the main keyboard; the keypad's are other keys.
    int key = event->key();
    if (event->modifiers() & Qt::KeypadModifier)
        key = Qt::Key_unknown;
    if (key == Qt::Key_Space && !event->isAutoRepeat())
        m_spaceHeld = true;
    emit keyDown(key);
    // Every key repaints.
    update();
    event->accept();
}

void CSegmentView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat())
        m_spaceHeld = false;
    QOpenGLWidget::keyReleaseEvent(event);
}

bool CSegmentView::focusNextPrevChild(bool)
{
    // Tab is a key like any other here, not a focus move.
    return false;
}

void CSegmentView::mousePressEvent(QMouseEvent* event)
{
    // Exploring, the middle button or Space with the left button drags the picture.
    if (m_exploring && (event->button() == Qt::MiddleButton || (event->button() == Qt::LeftButton && m_spaceHeld))) {
        m_panning = true;
        m_panFrom = event->position();
        return;
    }
    // While the left button is down the view keeps the mouse, even outside the window.
    if (event->button() == Qt::LeftButton) {
        m_captured = true;
        m_pressedAt = event->position();
    }
}

void CSegmentView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_panning && (event->button() == Qt::MiddleButton || event->button() == Qt::LeftButton)) {
        m_panning = false;
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_captured = false;
        // A click that did not move picks what is under it.
        const QPointF moved = event->position() - m_pressedAt;
        if (m_exploring && std::abs(moved.x()) + std::abs(moved.y()) <= 4) {
            if (const std::optional<QPoint> pixel = pictureAt(event->position()))
                emit pictureClicked(pixel->y(), pixel->x());
        }
    }
}

void CSegmentView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_panning) {
        panBy(event->position() - m_panFrom);
        m_panFrom = event->position();
    }
    if (m_exploring) {
        const std::optional<QPoint> pixel = pictureAt(event->position());
        emit pointerOverPicture(pixel ? pixel->y() : -1, pixel ? pixel->x() : -1);
    }
    if (m_captured)
        update();
}

void CSegmentView::wheelEvent(QWheelEvent* event)
{
    if (!m_exploring) {
        event->ignore();
        return;
    }
    // One notch of the wheel zooms by a quarter.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0.0)
        zoomAt(event->position(), std::pow(1.25, notches));
    event->accept();
}

void CSegmentView::leaveEvent(QEvent* event)
{
    if (m_exploring)
        emit pointerOverPicture(-1, -1);
    QOpenGLWidget::leaveEvent(event);
}

void CSegmentView::setExploring(bool exploring)
{
    m_exploring = exploring;
    setMouseTracking(exploring);
    fitToWindow();
}

void CSegmentView::fitToWindow()
{
    m_zoom = 1.0;
    m_offset = QPointF();
    placeOverlays();
    if (m_exploring)
        emit zoomChanged(m_zoom);
    update();
}

QPointF CSegmentView::boxPoint(QPointF at) const
{
    const double w = std::max(width(), 1);
    const double h = std::max(height(), 1);
    return QPointF(at.x() / w * m_box.x(), (1.0 - at.y() / h) * m_box.y());
}

void CSegmentView::zoomBy(double factor)
{
    zoomAt(QPointF(width() / 2.0, height() / 2.0), factor);
}

void CSegmentView::setCaption(const QString& text)
{
    if (m_caption == nullptr) {
        m_caption = new QLabel(this);
        m_caption->setObjectName(QStringLiteral("caption"));
        m_caption->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 0, 0, 160); color: white; padding: 3px; }"));
        m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_caption->setText(text);
    m_caption->adjustSize();
    m_caption->setVisible(!text.isEmpty());
    placeOverlays();
}

QString CSegmentView::caption() const
{
    return m_caption != nullptr && m_caption->isVisible() ? m_caption->text() : QString();
}

void CSegmentView::setScaleBar(bool on)
{
    m_scaleBar = on;
    if (m_scaleBarWidget == nullptr) {
        m_scaleBarWidget = new ScaleBar(*this, this);
        m_scaleBarWidget->setObjectName(QStringLiteral("scaleBar"));
    }
    m_scaleBarWidget->setVisible(on);
    placeOverlays();
}

double CSegmentView::scaleBarWidth() const
{
    const int pixels = scaleBarPixels();
    if (pixels <= 0)
        return 0.0;
    // The quad spans 0.8 of the box: a picture pixel is this many widget pixels wide.
    const double perPixel = 0.8 * m_zoom / m_state.imageWidth * width() / m_box.x();
    return pixels * perPixel;
}

int CSegmentView::scaleBarPixels() const
{
    if (!m_scaleBar || !m_state.imageLoaded || m_state.imageWidth <= 0 || width() <= 0)
        return 0;
    const double perPixel = 0.8 * m_zoom / m_state.imageWidth * width() / m_box.x();
    // The longest of 1, 2, 5 times a power of ten that stays within 150 widget pixels.
    int best = 1;
    for (long long step = 1; step <= 100000000; step *= 10) {
        for (const int mantissa : {1, 2, 5}) {
            if (step * mantissa * perPixel <= 150.0)
                best = static_cast<int>(step * mantissa);
        }
    }
    return best;
}

void CSegmentView::placeOverlays()
{
    if (m_caption != nullptr)
        m_caption->move(8, 8);
    if (m_scaleBarWidget != nullptr) {
        m_scaleBarWidget->move(width() - m_scaleBarWidget->width() - 8, height() - m_scaleBarWidget->height() - 8);
        m_scaleBarWidget->update();
    }
}

void CSegmentView::zoomAt(QPointF at, double factor)
{
    // Zoom 1/64 to 256 times the classic size.
    const double zoom = std::clamp(m_zoom * factor, 1.0 / 64, 256.0);
    const QPointF fixed = boxPoint(at);
    m_offset = fixed - (fixed - m_offset) * (zoom / m_zoom);
    m_zoom = zoom;
    placeOverlays();
    emit zoomChanged(m_zoom);
    update();
}

void CSegmentView::panBy(QPointF delta)
{
    const double w = std::max(width(), 1);
    const double h = std::max(height(), 1);
    m_offset += QPointF(delta.x() / w * m_box.x(), -delta.y() / h * m_box.y());
    update();
}

std::optional<QPoint> CSegmentView::pictureAt(QPointF at) const
{
    if (!m_state.imageLoaded || m_state.imageWidth <= 0 || m_state.imageHeight <= 0)
        return std::nullopt;
    // Undo the zoom and pan, then find the point on the quad from 0.1 to 0.9.
    const QPointF quad = (boxPoint(at) - m_offset) / m_zoom;
    const double u = (quad.x() - 0.1) / 0.8;
    const double v = (quad.y() - 0.1) / 0.8;
    if (u < 0.0 || u >= 1.0 || v < 0.0 || v >= 1.0)
        return std::nullopt;
    return QPoint(std::min(static_cast<int>(u * m_state.imageWidth), m_state.imageWidth - 1),
                  std::min(static_cast<int>(v * m_state.imageHeight), m_state.imageHeight - 1));
}

}  // namespace qelt
