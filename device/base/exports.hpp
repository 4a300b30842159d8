#pragma once

// Marks a flat entry point of the device library; everything else is hidden.
#define QUENZA_EXPORT extern "C" __attribute__((visibility("default")))
