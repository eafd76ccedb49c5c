// CustomDeleter, for the request library's smart pointers over libcurl handles.
#pragma once

// Deleter for smart pointers over C handles released by a fixed function.
template<typename Fn, Fn release>
struct CustomDeleter
{
    template<typename T>
    void operator()(T* handle) const
    {
        release(handle);
    }
};
