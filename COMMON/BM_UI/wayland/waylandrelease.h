// Releasing the Wayland backend's handles (proxies, xkbcommon objects): the call that frees one,
// made only when there is one, and the pointer forgotten, so that teardown and a device that
// goes away share one path.
#pragma once

template <typename Handle>
void ReleaseHandle(Handle*& handle, void (*release)(Handle*)) {
    if (handle) {
        release(handle);
        handle = nullptr;
    }
}
