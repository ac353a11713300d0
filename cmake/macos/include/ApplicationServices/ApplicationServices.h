// The umbrella of the frameworks our macOS files use, as a Mac's includes both.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
