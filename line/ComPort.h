// The least serial-port component the line device needs: its telephony mode,
// automatic opening, an open state, the telephony handle slot of a call and
// the device name hand-over. Voice calls never open it.
#pragma once

#include "line/OoMisc.h"

#include <cstdint>
#include <string>

enum TTapiMode { tmNone, tmAuto, tmOn, tmOff };

class TApdCustomComPort : public TApdBaseComponent {
public:
    explicit TApdCustomComPort(TComponent* owner) : TApdBaseComponent(owner) {}

    TTapiMode TapiMode = tmAuto;
    bool AutoOpen = true;
    std::string TraceName = "ZADI.TRC";
    std::string LogName = "ZADI.LOG";

    bool Open() const { return m_open; }
    void SetOpen(bool on) { m_open = on; }

    // Communications handle of a data call handed over by the line device; -1 when none.
    std::intptr_t TapiCid() const { return m_tapiCid; }
    void SetTapiCid(std::intptr_t cid) { m_tapiCid = cid; }

    // Name of the telephony device the port's dispatcher works for.
    std::string TapiDeviceName;

private:
    bool m_open = false;
    std::intptr_t m_tapiCid = -1;
};

class TApdComPort : public TApdCustomComPort {
public:
    using TApdCustomComPort::TApdCustomComPort;
};
