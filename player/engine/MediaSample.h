// The player's media sample is the media library's one record.
#pragma once

#include "av_toolbox/MediaSample.h"
