#pragma once

#include "engine/random_stream.h"
#include "run/settings.h"
#include "view/texture_image.h"

#include <QOpenGLWidget>
#include <QPointer>
#include <QString>

class QOpenGLFunctions_1_1;
class QStatusBar;

namespace qelt {

// The child window that shows one image buffer as a textured quad, keeping the picture's
// aspect ratio, anchored towards the bottom-left corner. It runs the image commands and
// the region keys on the process-wide settings, image state and random stream.
class CSegmentView : public QOpenGLWidget {
    Q_OBJECT

public:
    CSegmentView(SegmentationSettings& settings, ImageState& state, RandomStream& random,
                 QWidget* parent = nullptr);
    ~CSegmentView() override;

    // Replaces the picture by the one in `path`; a file that does not load leaves none.
    void LoadImageFile(const QString& path);
    // Loads `path`, fits the projection to the new picture and redraws: the Load command
    // once a file is chosen.
    void OpenImage(const QString& path);

    // The widget that stands for the view in a window: the view itself, or a blank stand-in
    // when OpenGL widgets cannot be shown here. Qt composites through OpenGL every window
    // that holds an OpenGL widget, and without OpenGL such a window cannot be drawn at all;
    // the stand-in takes the view's keys and reports the missing context instead.
    QWidget* windowWidget();

    const TextureImage& texture() const { return m_texture; }
    // Where the region keys and the segmentation time are written (pane 0).
    QStatusBar* statusBar() const;

public slots:
    void OnLoadImage();
    void OnSegmentation();
    void OnSaveSnapshot();
    void OnInputBuffer();
    void OnOutputBuffer();
    void OnNoiseBuffer();
    void OnRegionBuffer();

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Fits viewport and projection to a client area of cx x cy device pixels.
    void OnSize(int cx, int cy);
    void OnPaint();
    void DrawImageQuad();
    void OnKeyDown(int key);
    // Uploads `buffer` into the texture and redraws at once; nothing when it is empty.
    void ShowBuffer(const ImageBuffer& buffer);
    void SetStatusText(const QString& text);
    // How far the OpenGL set-up came.
    enum class GlState { NotSetUp, NoContext, NotCurrent, Ready };
    void ReportGlFailure(GlState state, const char* text);
    // Reports the context's failure once the widget in the window first shows with a size.
    void CheckGlSetUp(const QWidget& shown);
    static void ShowGlMessage(const char* text, QWidget* owner);
    // True when the platform shows OpenGL widgets and a context of the default format can
    // be made and made current here.
    static bool OpenGlAvailable();

    SegmentationSettings& m_settings;
    ImageState& m_state;
    RandomStream& m_random;
    TextureImage m_texture;
    QOpenGLFunctions_1_1* m_gl = nullptr;  // the context's function table, owned by Qt
    GlState m_glState = GlState::NotSetUp;
    QPointer<QWidget> m_standIn;  // in the window in the view's place; none with OpenGL
    bool m_captured = false;
};

}  // namespace qelt
