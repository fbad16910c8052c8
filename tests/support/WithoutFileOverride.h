// While it lives, file permissions hold for this process even when it runs
// as root: the capabilities that override them are dropped from the
// effective set (and raised again at the end). Lets a test make a file
// unreadable or read-only for the code under test.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class WithoutFileOverride {
public:
    WithoutFileOverride() { change(false); }
    ~WithoutFileOverride() { change(true); }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
    static void change(bool raise)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return;
        constexpr unsigned Mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective = raise ? (data[0].effective | (data[0].permitted & Mask)) : (data[0].effective & ~Mask);
        ::syscall(SYS_capset, &header, data);
    }
};
