#pragma once

// Process-wide debug flag, set once from the command line.
void setDebugMode(bool enabled);
bool debugMode();
