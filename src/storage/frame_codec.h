#pragma once

// The box file codec in one include: the format (box_format.h), its checksum, key order, the
// index a file reads into, and the reader and writer of frames.
#include "storage/box_format.h"
#include "storage/box_index.h"
#include "storage/crc32.h"
#include "storage/frame_reader.h"
#include "storage/frame_writer.h"
#include "storage/key_order.h"
#include "storage/value.h"
