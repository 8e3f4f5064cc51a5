#pragma once

#include <QString>

// Outcome of the display-scale choice: the value for QT_SCALE_FACTOR and whether Qt's own
// per-monitor scaling should apply unrounded.
struct ScaleChoice
{
    QString factor;   // "1.25", "1"
    bool passThrough = false;
};

// Pure part of the choice: the monitor rectangle (unscaled width and height), its display
// mode in pixels and the fixed window height.
ScaleChoice chooseScaleFactor(int monitorWidth, int monitorHeight, int modeWidth, int modeHeight,
                              int windowHeight);

// Same choice from an already measured scale percentage.
ScaleChoice chooseScaleFactorForMeasured(double measured, int modeHeight, int windowHeight);

// Sets QT_SCALE_FACTOR and QT_SCALE_FACTOR_ROUNDING_POLICY before the application object
// exists; values already set in the environment are left alone.
void setupScaleFactor(int windowHeight);
