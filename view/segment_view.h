#pragma once

#include "base/outcome.h"
#include "run/settings.h"
#include "view/texture_image.h"

#include <QOpenGLWidget>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QOpenGLFunctions_1_1;

namespace qelt {

// The child window that shows one image buffer as a textured quad, keeping the picture's
// aspect ratio, anchored towards the bottom-left corner. It only draws what the commands
// above it choose, and reports the keys and the pointer it receives as signals.
class CSegmentView : public QOpenGLWidget {
    Q_OBJECT

public:
    CSegmentView(SegmentationSettings& settings, ImageState& state, QWidget* parent = nullptr);
    ~CSegmentView() override;

    // Drawing, as the commands ask for it. Defines the texture for the loaded picture from
    // its input buffer.
    void definePicture();
    // Fits viewport and projection to the current picture and window, then redraws.
    void fitPicture();
    // Uploads `pixels` (a buffer of the picture's size) and redraws at once.
    void showPixels(const std::uint8_t* pixels);

    // The exploration mode: the wheel zooms around the pointer, the middle button or Space
    // with the left button pans, the pointer reports the pixel under it.
    void setExploring(bool exploring);
    bool exploring() const { return m_exploring; }
    // Back to the classic placement.
    void fitToWindow();
    // Zooms by `factor` keeping the picture's point under `at` (widget pixels) in place.
    void zoomAt(QPointF at, double factor);
    // Moves the picture by `delta` widget pixels.
    void panBy(QPointF delta);
    double zoom() const { return m_zoom; }
    // Zooms by `factor` around the middle of the view: the zoom keys.
    void zoomBy(double factor);
    // A line of text over the top-left corner of the picture (say, which result is shown);
    // empty for none.
    void setCaption(const QString& text);
    QString caption() const;
    // A scale bar in picture pixels over the bottom-right corner, its length a round number
    // of pixels as the zoom gives them.
    void setScaleBar(bool on);
    bool scaleBar() const { return m_scaleBar; }
    // The scale bar's length in picture pixels and in widget pixels; 0 when it is off.
    int scaleBarPixels() const;
    double scaleBarWidth() const;
    QPointF panOffset() const { return m_offset; }
    // The picture's pixel (x the column, y the row, row 0 the bottom row) under widget
    // point `at`, or nothing outside the picture.
    std::optional<QPoint> pictureAt(QPointF at) const;

    // The widget that stands for the view in a window: the view itself, or a blank stand-in
    // when OpenGL widgets cannot be shown here. Qt composites through OpenGL every window
    // that holds an OpenGL widget, and without OpenGL such a window cannot be drawn at all;
    // the stand-in takes the view's keys and reports the missing context instead.
    QWidget* windowWidget();

    const TextureImage& texture() const { return m_texture; }
    // Draws the frame on screen again and writes it into `path` (see SaveSnapshot). Without
    // a context nothing is drawn nor written, and that is no failure.
    Outcome<> saveSnapshot(const QString& path);

signals:
    // A key reached the view: Qt's key code, Qt::Key_unknown for the keypad's keys.
    void keyDown(int key);
    // The pointer moved over the picture's pixel (row, col), or off the picture (-1, -1).
    void pointerOverPicture(int row, int col);
    // Exploring, the left button clicked the picture's pixel (row, col) without dragging.
    void pictureClicked(int row, int col);
    // Exploring, the zoom changed (1 the classic placement).
    void zoomChanged(double zoom);

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Fits viewport and projection to a client area of cx x cy device pixels.
    void OnSize(int cx, int cy);
    void OnPaint();
    void DrawImageQuad();
    // How far the OpenGL set-up came.
    enum class GlState { NotSetUp, NoContext, NotCurrent, Ready };
    void ReportGlFailure(GlState state, const char* text);
    // Reports the context's failure once the widget in the window first shows with a size.
    void CheckGlSetUp(const QWidget& shown);
    static void ShowGlMessage(const char* text, QWidget* owner);
    // True when the platform shows OpenGL widgets and a context of the default format can
    // be made and made current here.
    static bool OpenGlAvailable();
    // A widget point in the projection's box (before zoom and pan).
    QPointF boxPoint(QPointF at) const;

    SegmentationSettings& m_settings;
    ImageState& m_state;
    TextureImage m_texture;
    QOpenGLFunctions_1_1* m_gl = nullptr;  // the context's function table, owned by Qt
    GlState m_glState = GlState::NotSetUp;
    QPointer<QWidget> m_standIn;  // in the window in the view's place; none with OpenGL
    bool m_captured = false;
    // The exploration mode's zoom and pan: box = zoom * quad point + offset.
    bool m_exploring = false;
    double m_zoom = 1.0;
    QPointF m_offset;
    QPointF m_box{1.0, 1.0};  // the projection's box, from OnSize
    bool m_spaceHeld = false;
    bool m_panning = false;
    QPointF m_panFrom;
    QPointF m_pressedAt;
    QPointer<QLabel> m_caption;   // child of the view; exploring only
    QPointer<QWidget> m_scaleBarWidget;
    bool m_scaleBar = false;
    void placeOverlays();
};

}  // namespace qelt
