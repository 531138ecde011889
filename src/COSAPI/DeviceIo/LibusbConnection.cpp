/*
 * Owns one opened device from adopt to destruction. adopt fills the members that claim and the
 * destructor rely on, so it comes first, and claim may follow when a transfer needs it.
 */
#include "DeviceIo/LibusbConnection.h"

#include "DeviceIo/DeviceIoRet.h"

LibusbConnection::~LibusbConnection() {
    if (m_handle != nullptr) {
        // The kernel driver can bind only to a free interface, so it is attached again only after
        // the release succeeded.
        if (m_claimed && libusb_release_interface(m_handle, m_interface) == LIBUSB_SUCCESS &&
            m_detachedInterface != kLibusbNoDetachedInterface) {
            libusb_attach_kernel_driver(m_handle, m_detachedInterface);
        }
        libusb_close(m_handle);
    }
    if (m_context != nullptr) libusb_exit(m_context);
}

void LibusbConnection::adopt(LibusbOpened* opened) {
    if (opened->list != nullptr) libusb_free_device_list(opened->list, 1);
    m_context = opened->context;
    m_handle = opened->handle;
    m_vendorId = opened->match.vendorId;
    m_productId = opened->match.productId;
    m_interface = opened->match.interfaceNumber;
    *opened = LibusbOpened{};
}

void LibusbConnection::claim(LibusbColumn column) {
    uint8_t detached = kLibusbNoDetachedInterface;
    // A later failed claim leaves an earlier success recorded.
    if (LibusbCommon_Claim(m_handle, m_interface, column, &detached) == DeviceIoRet::OK) m_claimed = true;
    if (detached != kLibusbNoDetachedInterface) m_detachedInterface = detached;
}
