#include "shell/segment_app.h"

int main(int argc, char** argv)
{
    qelt::CSegmentApp app(argc, argv);
    if (!app.InitInstance())
        return 1;
    return app.exec();
}
