// The dual-lens fisheye objects CreateObject makes: the dynamic-stitch sphere and plane and the
// dynamic-vertex sphere and plane.
#pragma once

#include "RenderObject/Fisheye/DynamicStitchDoubleFisheyeObjects.h"
#include "RenderObject/Fisheye/DynamicVertexDoubleFisheyeObjects.h"
