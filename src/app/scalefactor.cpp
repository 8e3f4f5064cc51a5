/*
 * Chooses a Qt scale factor from the display metrics before QApplication exists. The measured
 * scale snaps to the nearest entry of the table. Steps then go down while the window would exceed
 * 80 % of the mode height. Zero monitor sizes, as the Linux metrics give, measure 100 %.
 */
#include "app/scalefactor.h"

#include "app/displaymetrics.h"

#include <QtGlobal>

#include <array>

namespace {

constexpr std::array<int, 16> kScales = {100, 120, 125, 140, 150, 160, 175, 180,
                                         200, 225, 250, 300, 350, 400, 450, 500};

int nearestScaleIndex(double measured)
{
    for (std::size_t i = 0; i + 1 < kScales.size(); ++i) {
        // Thresholds are midpoints in integer division, for example 110 between 100 and 120, and
        // 122 between 120 and 125.
        const int threshold = kScales[i] + (kScales[i + 1] - kScales[i]) / 2;
        if (measured < threshold)
            return static_cast<int>(i);
    }
    // 475 % and above has no entry of its own: fall back to 100 %.
    return 0;
}

} // namespace

ScaleChoice chooseScaleFactorForMeasured(double measured, int modeHeight, int windowHeight)
{
    int i = nearestScaleIndex(measured);
    float factor = 1.0f;
    bool passThrough = false;
    // At most five scales are tried, each one step smaller. The last one tried is kept even if it
    // is still too tall.
    for (int pass = 0; pass < 5; ++pass) {
        const int u = kScales[static_cast<std::size_t>(i)];
        passThrough = u >= 200;
        // From 200 up the factor stays at its last value below 200, 1 at first, and pass-through
        // rounding is used instead.
        if (u < 200)
            factor = static_cast<float>(u) / 100.0f;
        if (u <= 100)
            break;
        // For example, measured 150 with mode height 1080 and window height 650. 975 and 910
        // exceed 864, so the scale steps down to 125. There 812.5 fits, giving "1.25" and Floor
        // rounding.
        if (!(static_cast<double>(windowHeight) * static_cast<double>(factor)
              > 0.8 * static_cast<double>(modeHeight)))
            break;
        if (i <= 0)
            break;
        --i;
    }
    // Formatting with six significant digits turns 1.2f into "1.2" and 1.0 into "1".
    return {QString::number(static_cast<double>(factor), 'g', 6), passThrough};
}

ScaleChoice chooseScaleFactor(int monitorWidth, int monitorHeight, int modeWidth, int modeHeight,
                              int windowHeight)
{
    double measured = 100.0;
    if (monitorWidth > 0 && monitorHeight > 0) {
        measured = qMax(static_cast<double>(modeWidth) / monitorWidth,
                        static_cast<double>(modeHeight) / monitorHeight)
                   * 100.0;
    }
    return chooseScaleFactorForMeasured(measured, modeHeight, windowHeight);
}

void setupScaleFactor(int windowHeight)
{
    bool passThrough = false;
    // A scale factor already set in the environment is kept, and the rounding policy then defaults
    // to Floor.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) {
        const DisplayMetrics metrics = primaryDisplayMetrics();
        const ScaleChoice choice = chooseScaleFactor(metrics.monitorWidth, metrics.monitorHeight,
                                                     metrics.modeWidth, metrics.modeHeight,
                                                     windowHeight);
        qputenv("QT_SCALE_FACTOR", choice.factor.toLatin1());
        passThrough = choice.passThrough;
    }
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR_ROUNDING_POLICY"))
        qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", passThrough ? "PassThrough" : "Floor");
}
