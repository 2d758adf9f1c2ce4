#pragma once
// The switch of the dark custom interface. Turned on once at start: the application then has one
// dark palette (Fusion style) for every window, sheet, popover, menu and list, and the framework's
// controls draw from that palette. Main thread.
class QLNColorUtilities
{
public:
    static void setShouldUseBlackCustomUI(bool use);
    static bool shouldUseBlackCustomUI();
};
