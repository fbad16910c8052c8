// A growable array of trivially copyable values for big data (a number list
// of millions of lines). Elements are not zero-initialised, so a block that
// is about to be filled from a file is not written twice.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace rtl::detail {
void* allocateBlock(std::size_t bytes);
void releaseBlock(void* p, std::size_t bytes);
}  // namespace rtl::detail

template <class T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    LargeArray() = default;
    ~LargeArray() { release(); }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;
    LargeArray(LargeArray&& o) noexcept { swap(o); }
    LargeArray& operator=(LargeArray&& o) noexcept
    {
        if (this != &o) {
            release();
            swap(o);
        }
        return *this;
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    T& back() { return m_data[m_size - 1]; }

    void reserve(std::size_t n)
    {
        if (n <= m_capacity)
            return;
        T* p = static_cast<T*>(rtl::detail::allocateBlock(n * sizeof(T)));
        const std::size_t size = m_size;
        if (size)
            std::memcpy(p, m_data, size * sizeof(T));
        release();
        m_data = p;
        m_size = size;
        m_capacity = n;
    }
    // Grows without initialising the new elements.
    void resizeUninitialized(std::size_t n)
    {
        reserve(n);
        m_size = n;
    }
    void push_back(const T& v)
    {
        if (m_size == m_capacity)
            reserve(m_capacity ? m_capacity * 2 : 16);
        m_data[m_size++] = v;
    }
    void append(const T* p, std::size_t n)
    {
        if (n == 0)  // an empty view may carry no pointer at all
            return;
        if (m_size + n > m_capacity)
            reserve(std::max(m_size + n, m_capacity * 2));
        std::memcpy(m_data + m_size, p, n * sizeof(T));
        m_size += n;
    }
    void clear() { release(); }
    void swap(LargeArray& o) noexcept
    {
        std::swap(m_data, o.m_data);
        std::swap(m_size, o.m_size);
        std::swap(m_capacity, o.m_capacity);
    }

private:
    void release()
    {
        if (m_data)
            rtl::detail::releaseBlock(m_data, m_capacity * sizeof(T));
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
