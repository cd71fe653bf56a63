#pragma once

#include "engine/random_stream.h"
#include "run/settings.h"

#include <QApplication>

#include <memory>

namespace qelt {

class CMainFrame;

// The one application object. It holds the process-wide settings, image state and random
// stream for the life of the process, creates the main frame and answers About.
class CSegmentApp : public QApplication {
    Q_OBJECT

public:
    CSegmentApp(int& argc, char** argv);
    ~CSegmentApp() override;

    // Creates and shows the main frame; true to run the event loop.
    bool InitInstance();

    CMainFrame* mainFrame() const { return m_mainWnd.get(); }
    SegmentationSettings& settings() { return m_settings; }
    ImageState& imageState() { return m_imageState; }
    RandomStream& randomStream() { return m_random; }

public slots:
    void OnAbout();

private:
    SegmentationSettings m_settings;
    ImageState m_imageState;
    RandomStream m_random;
    std::unique_ptr<CMainFrame> m_mainWnd;
};

}  // namespace qelt
