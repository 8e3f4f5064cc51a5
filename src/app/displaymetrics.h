#pragma once

// Geometry of the display the program starts on, read before any Qt object exists.
// A zero size means the platform could not tell; the scale choice then measures 100 %.
struct DisplayMetrics
{
    int monitorWidth = 0;  // monitor rectangle in the process's unscaled coordinates
    int monitorHeight = 0;
    int modeWidth = 0;     // pixel size of the current display mode
    int modeHeight = 0;
};

DisplayMetrics primaryDisplayMetrics();
