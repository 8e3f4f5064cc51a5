#include "app/displaymetrics.h"

// X11 and Wayland report no per-monitor scaling to a process before its toolkit connects to
// the display, so the choice measures 100 % here and leaves high-DPI handling to Qt.
DisplayMetrics primaryDisplayMetrics()
{
    return {};
}
