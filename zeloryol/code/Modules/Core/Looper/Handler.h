// The receiver of looper messages (declared beside Message, which needs it).
#pragma once

#include "Core/Looper/Message.h"
