#pragma once
#include "storage/box.h"
