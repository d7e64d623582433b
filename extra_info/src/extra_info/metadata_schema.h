// The generated classes of the camera metadata schema. The previewer links the current revision
// ("extra_info.proto"), the player the earlier one ("vlm_camera_proto/src/extra_info.proto");
// the two register the same full names and are never linked into one binary.
#pragma once

#if EXTRA_INFO_PLAYER_SCHEMA
#include "vlm_camera_proto/src/extra_info.pb.h"
#else
#include "extra_info.pb.h"
#endif
#include "PBExtraData.pb.h"
