#pragma once

// Moved to platform/media/capture_session.h; this forward goes once no
// file outside the media layer includes it here.
#include "platform/media/capture_session.h"
