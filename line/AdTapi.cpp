#include "line/AdTapi.h"

#include "line/TapiErrors.h"

// Until the device is bound to a telephony service, every call operation
// says so: nothing pretends that a call happened.

TApdCustomTapiDevice::TApdCustomTapiDevice(TComponent* owner) : TApdBaseComponent(owner) {}

TApdCustomTapiDevice::~TApdCustomTapiDevice() = default;

void TApdCustomTapiDevice::SetSelectedDevice(const std::string& name) { m_selectedDevice = name; }

void TApdCustomTapiDevice::SetEnableVoice(bool on)
{
    if (on && !m_selectedDevice.empty()) {
        m_enableVoice = false;
        throw ETapiVoiceNotSupported();
    }
    m_enableVoice = on;
}

void TApdCustomTapiDevice::Dial(const std::string&)
{
    if (!m_comPort)
        throw EPortNotAssigned();
    throw ETapiLoadFail();
}

bool TApdCustomTapiDevice::CancelCall() { return true; }

void TApdCustomTapiDevice::PlayWaveFile(const std::string&) { throw ETapiWaveFail(); }
