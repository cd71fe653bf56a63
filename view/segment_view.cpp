#include "view/segment_view.h"

#include "base/parallel.h"
#include "picture/bitmap_file.h"
#include "run/result_images.h"
#include "run/segmentation_run.h"
#include "view/snapshot.h"

#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_1_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QOffscreenSurface>
#include <QStatusBar>
#include <QSurfaceFormat>

#include <chrono>
#include <cstdio>

namespace qelt {

namespace {

// Caption of the message boxes that bring no caption of their own.
const char* const kAppTitle = "QELT v1.0";
// The snapshot goes to the current directory, beside the exported region files.
const char* const kSnapshotPath = "qelt-snapshot.rgb";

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

}  // namespace

CSegmentView::CSegmentView(SegmentationSettings& settings, ImageState& state, RandomStream& random,
                           QWidget* parent)
    : QOpenGLWidget(parent), m_settings(settings), m_state(state), m_random(random)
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

QStatusBar* CSegmentView::statusBar() const
{
    QWidget* const shown = m_standIn != nullptr ? m_standIn->window() : window();
    auto* frame = qobject_cast<QMainWindow*>(shown);
    return frame != nullptr ? frame->statusBar() : nullptr;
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
    if (rx > ry)
        m_gl->glOrtho(0.0, 1.0, 0.0, rx / ry, -1.0, 1.0);
    else
        m_gl->glOrtho(0.0, ry / rx, 0.0, 1.0, -1.0, 1.0);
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

void CSegmentView::LoadImageFile(const QString& path)
{
    // A new picture never shares a buffer or a grid with the old one.
    if (!m_state.inputBuffer.empty()) {
        m_state.inputBuffer = ImageBuffer();
        m_state.outputBuffer = ImageBuffer();
        m_state.noiseBuffer = ImageBuffer();
        m_state.regionBuffer = ImageBuffer();
        m_state.grid.reset();
    }
    BitmapReadResult read = ReadBitmapFile(QFile::encodeName(path).toStdString());
    m_state.imageLoaded = read.ok;
    if (!read.ok)
        return;
    loadPicture(m_state, read.image.width, read.image.height, std::move(read.image.data));
    m_texture.format = kFormatRgb;
    makeCurrent();
    if (m_gl != nullptr)
        m_texture.setImage(*m_gl, m_state.imageWidth, m_state.imageHeight, m_state.inputBuffer.data());
}

void CSegmentView::OnLoadImage()
{
    QFileDialog dialog(windowWidget()->window(), QStringLiteral("Open an image (BMP)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({QStringLiteral("Image (*.bmp)"), QStringLiteral("All Files (*)")});
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList paths = dialog.selectedFiles();
    if (paths.isEmpty())
        return;
    // Only the first of several chosen files is loaded.
    OpenImage(paths.first());
}

void CSegmentView::OpenImage(const QString& path)
{
    LoadImageFile(path);
    // Fit the projection to the new picture's ratio, then redraw.
    makeCurrent();
    const qreal ratio = devicePixelRatioF();
    OnSize(qRound(width() * ratio), qRound(height() * ratio));
    update();
}

void CSegmentView::SetStatusText(const QString& text)
{
    QStatusBar* bar = statusBar();
    if (bar == nullptr)
        return;
    bar->showMessage(text);
    bar->repaint();
}

void CSegmentView::OnSegmentation()
{
    if (!m_state.imageLoaded)
        return;
    // Progress lines to the standard output, region files to the current directory.
    RunContext context;
    context.progress = ProgressSink::to(stdout);
    // Every core; the segmentation is the same as on one.
    context.threads = 0;
    const auto start = std::chrono::steady_clock::now();
    runSegmentation(m_state, m_settings, m_random, context);
    const auto stop = std::chrono::steady_clock::now();
    // Whoever reads the redirected output sees the run's lines as soon as it ends.
    context.progress.flush();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    SetStatusText(QString::asprintf("Time required by QELT %lf seconds.", seconds));
    m_state.chosenRegion = 0;
    ShowBuffer(m_state.outputBuffer);
}

void CSegmentView::OnSaveSnapshot()
{
    makeCurrent();
    if (m_gl == nullptr)
        return;
    // The frame on screen is drawn again into the bound framebuffer, then read back.
    OnPaint();
    const QString failure = SaveSnapshot(QString::fromLatin1(kSnapshotPath));
    if (!failure.isEmpty())
        SetStatusText(failure);
}

void CSegmentView::ShowBuffer(const ImageBuffer& buffer)
{
    if (buffer.empty())
        return;
    makeCurrent();
    if (m_gl != nullptr)
        m_texture.replacePixels(*m_gl, buffer.data());
    repaint();
}

void CSegmentView::OnInputBuffer()
{
    ShowBuffer(m_state.inputBuffer);
}

void CSegmentView::OnOutputBuffer()
{
    ShowBuffer(m_state.outputBuffer);
}

void CSegmentView::OnNoiseBuffer()
{
    ShowBuffer(m_state.noiseBuffer);
}

void CSegmentView::OnRegionBuffer()
{
    ShowBuffer(m_state.regionBuffer);
}

void CSegmentView::keyPressEvent(QKeyEvent* event)
{
    // The region keys are those of the main keyboard; the keypad's are other keys.
    int key = event->key();
    if (event->modifiers() & Qt::KeypadModifier)
        key = Qt::Key_unknown;
    OnKeyDown(key);
    event->accept();
}

bool CSegmentView::focusNextPrevChild(bool)
{
    // Tab is a key like any other here, not a focus move.
    return false;
}

void CSegmentView::OnKeyDown(int key)
{
    const bool plus = key == Qt::Key_Equal || key == Qt::Key_Plus;
    const bool minus = key == Qt::Key_Minus || key == Qt::Key_Underscore;
    // Regions exist only once the current picture has been segmented.
    if ((plus || minus) && m_state.imageLoaded && m_state.grid != nullptr) {
        if (plus)
            m_state.chosenRegion = std::min(m_state.chosenRegion + 1, m_state.regionCount - 1);
        else
            m_state.chosenRegion = std::max(m_state.chosenRegion - 1, 0);
        SetStatusText(QString::asprintf("Region number %d", m_state.chosenRegion));
        showRegion(m_state, m_state.chosenRegion, threadsFor(0));
        ShowBuffer(m_state.regionBuffer);
    }
    update();
}

void CSegmentView::mousePressEvent(QMouseEvent* event)
{
    // While the left button is down the view keeps the mouse, even outside the window.
    if (event->button() == Qt::LeftButton)
        m_captured = true;
}

void CSegmentView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_captured = false;
}

void CSegmentView::mouseMoveEvent(QMouseEvent*)
{
    if (m_captured)
        update();
}

}  // namespace qelt
