#pragma once
// The public surface of the event-transform library.

#include "hl_transform/heartbeats.hpp"
