#pragma once
// The library is built with hidden symbols; only what carries this mark is its interface.
#define QLN_STREAMDECK_EXPORT __attribute__((visibility("default")))
