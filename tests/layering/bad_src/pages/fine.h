#pragma once
#include <string>
#include "core/result.h"
