// The keyboard's host interface carries signals only; this unit gives it its meta-object.
#include "Platform/Input/KeyboardHost.h"
