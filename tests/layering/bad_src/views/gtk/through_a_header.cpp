#include "platform/gtk/engine.h"
