/*
 * Replaces the channel key that the BaseAPIEx_Dulk constructor has already set.
 */
#include "APIs/BaseAPIEx/BaseAPIEx_DulkZQ.h"

BaseAPIEx_DulkZQ::BaseAPIEx_DulkZQ() { setChannelKey(DiskChannelSettings::safeDiskKey()); }

BaseAPIEx_DulkZQ::~BaseAPIEx_DulkZQ() = default;
