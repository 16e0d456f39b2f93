// The channel types the acquisition service holds, one per block layout.
#pragma once

#include "ipc/channels.h"

namespace acquisition {

using ActionRequestChannel = ipc::ActionRequestChannel;
using ActionResponseChannel = ipc::ActionResponseChannel;
using OutputTransferChannel = ipc::OutputTransferChannel;

}  // namespace acquisition
