#pragma once

// Moved to platform/media/device_holders.h; this forward goes once no file
// outside the media layer includes it here.
#include "platform/media/device_holders.h"
