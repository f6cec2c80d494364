#pragma once

// Moved to platform/media/pixel_formats.h; this forward goes once no file
// outside the media layer includes it here.
#include "platform/media/pixel_formats.h"
