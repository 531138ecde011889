/*
 * Registers the HID e-wallets' core and builds device management on their own exchange class.
 */
#include "Cores/HIDEWalletCore.h"

#include "APIs/BaseAPIEx/BaseAPIEx_HIDEWallet.h"
#include "APIs/DevAPI/wallets/DevAPI_HIDEWallet.h"
#include "COSFactory.h"

uint32_t HIDEWalletCore::getUserBaseAPI(BaseAPIEx** out) { return makeExchange<BaseAPIEx_HIDEWallet>(out); }

// BaseAPIEx_HIDEWallet must also be what getUserBaseAPI creates, as the downcast is unchecked.
uint32_t HIDEWalletCore::getDevAPI(DevAPI** out) { return makeFamily<DevAPI_HIDEWallet, BaseAPIEx_HIDEWallet>(out); }

namespace {
const CoreRegistrar kRegistrar(CoreKind::HIDEWalletCore, COSFactory::makeCore<HIDEWalletCore>);
}  // namespace
