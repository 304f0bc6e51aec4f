#pragma once
// The ISO 2022 decoder lives in the bottom text library; this path still works for older includes.
#include "ViewerPlugin/text/ISO2022.h"
