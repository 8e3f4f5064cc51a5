/*
 * Keeps the debug flag in an atomic, so any thread may read it.
 */
#include "app/debugmode.h"

#include <atomic>

namespace {
std::atomic_bool g_debugMode{false};
}

void setDebugMode(bool enabled)
{
    g_debugMode = enabled;
}

bool debugMode()
{
    return g_debugMode;
}
