#include "core/result.h"
#include "storage/box.h"
#include "views/gtk/through_a_header.h"
