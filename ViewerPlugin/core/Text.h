#pragma once
// The text codecs live in the bottom library; this path still works for older includes.
#include "ViewerPlugin/text/Text.h"
