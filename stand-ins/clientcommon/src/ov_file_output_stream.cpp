/*
 * Keeps the mode given at construction; destruction is the default one.
 */
#include "clientcommon/ov_file_output_stream.h"

OvFileOutputStreamEx::OvFileOutputStreamEx(int mode) : mode_(mode) {}

OvFileOutputStreamEx::~OvFileOutputStreamEx() = default;
