#pragma once
// The area of a session's main window that holds the keyboard focus.
enum class QLNFocusLocation : int {
    Inputs = 0,
    Outputs = 1,
    Viewers = 2,
    Browser = 3,
    Playlist = 4,
    None = 5,
};
