#pragma once
// One output frame of a queue player as whoever composites it reads it: for the item fading out,
// the current item and the item fading in, the texture to draw, its pixel format, the part of the
// texture to sample (normalised), where to draw it (output raster pixels), whether to premultiply
// it by its alpha, and its stacking order (higher above lower). A plain value holder: the player
// refills its one instance on its queue for every frame, and the caller reads it on its own thread
// after the call that returned it. Every property is read and written whole under the instance's
// lock, and a texture let go is released outside it.
#include <QRectF>
#include <cstdint>
#include <memory>
#include <mutex>

class GpuTexture;

class QLNQueuePlayerRenderingInfo
{
public:
    // What one of the three items contributes; an empty slot is all zero, nil and NO.
    struct Slot {
        std::shared_ptr<GpuTexture> texture;
        uint32_t texturePixelFormat = 0; // Core Video four-character code
        QRectF textureRect;
        QRectF rect;
        bool shouldPremultiplyByAlpha = false;
        int32_t zOrder = 0;
    };

    QLNQueuePlayerRenderingInfo() = default;
    QLNQueuePlayerRenderingInfo(const QLNQueuePlayerRenderingInfo&) = delete;
    QLNQueuePlayerRenderingInfo& operator=(const QLNQueuePlayerRenderingInfo&) = delete;

    // A whole slot at once, for a compositor that wants the six values of one moment.
    Slot fadeOutItem() const { return readSlot(m_fadeOut); }
    Slot currentItem() const { return readSlot(m_current); }
    Slot fadeInItem() const { return readSlot(m_fadeIn); }
    void setFadeOutItem(Slot slot) { writeSlot(m_fadeOut, std::move(slot)); }
    void setCurrentItem(Slot slot) { writeSlot(m_current, std::move(slot)); }
    void setFadeInItem(Slot slot) { writeSlot(m_fadeIn, std::move(slot)); }

    std::shared_ptr<GpuTexture> fadeOutItemTexture() const { return read(m_fadeOut, &Slot::texture); }
    uint32_t fadeOutItemTexturePixelFormat() const { return read(m_fadeOut, &Slot::texturePixelFormat); }
    QRectF fadeOutItemTextureRect() const { return read(m_fadeOut, &Slot::textureRect); }
    QRectF fadeOutItemRect() const { return read(m_fadeOut, &Slot::rect); }
    bool fadeOutItemShouldPremultiplyByAlpha() const
    {
        return read(m_fadeOut, &Slot::shouldPremultiplyByAlpha);
    }
    int32_t fadeOutItemZOrder() const { return read(m_fadeOut, &Slot::zOrder); }
    void setFadeOutItemTexture(std::shared_ptr<GpuTexture> t)
    {
        write(m_fadeOut, &Slot::texture, std::move(t));
    }
    void setFadeOutItemTexturePixelFormat(uint32_t f) { write(m_fadeOut, &Slot::texturePixelFormat, f); }
    void setFadeOutItemTextureRect(const QRectF& r) { write(m_fadeOut, &Slot::textureRect, r); }
    void setFadeOutItemRect(const QRectF& r) { write(m_fadeOut, &Slot::rect, r); }
    void setFadeOutItemShouldPremultiplyByAlpha(bool p)
    {
        write(m_fadeOut, &Slot::shouldPremultiplyByAlpha, p);
    }
    void setFadeOutItemZOrder(int32_t z) { write(m_fadeOut, &Slot::zOrder, z); }

    std::shared_ptr<GpuTexture> currentItemTexture() const { return read(m_current, &Slot::texture); }
    uint32_t currentItemTexturePixelFormat() const { return read(m_current, &Slot::texturePixelFormat); }
    QRectF currentItemTextureRect() const { return read(m_current, &Slot::textureRect); }
    QRectF currentItemRect() const { return read(m_current, &Slot::rect); }
    bool currentItemShouldPremultiplyByAlpha() const
    {
        return read(m_current, &Slot::shouldPremultiplyByAlpha);
    }
    int32_t currentItemZOrder() const { return read(m_current, &Slot::zOrder); }
    void setCurrentItemTexture(std::shared_ptr<GpuTexture> t)
    {
        write(m_current, &Slot::texture, std::move(t));
    }
    void setCurrentItemTexturePixelFormat(uint32_t f) { write(m_current, &Slot::texturePixelFormat, f); }
    void setCurrentItemTextureRect(const QRectF& r) { write(m_current, &Slot::textureRect, r); }
    void setCurrentItemRect(const QRectF& r) { write(m_current, &Slot::rect, r); }
    void setCurrentItemShouldPremultiplyByAlpha(bool p)
    {
        write(m_current, &Slot::shouldPremultiplyByAlpha, p);
    }
    void setCurrentItemZOrder(int32_t z) { write(m_current, &Slot::zOrder, z); }

    std::shared_ptr<GpuTexture> fadeInItemTexture() const { return read(m_fadeIn, &Slot::texture); }
    uint32_t fadeInItemTexturePixelFormat() const { return read(m_fadeIn, &Slot::texturePixelFormat); }
    QRectF fadeInItemTextureRect() const { return read(m_fadeIn, &Slot::textureRect); }
    QRectF fadeInItemRect() const { return read(m_fadeIn, &Slot::rect); }
    bool fadeInItemShouldPremultiplyByAlpha() const
    {
        return read(m_fadeIn, &Slot::shouldPremultiplyByAlpha);
    }
    int32_t fadeInItemZOrder() const { return read(m_fadeIn, &Slot::zOrder); }
    void setFadeInItemTexture(std::shared_ptr<GpuTexture> t)
    {
        write(m_fadeIn, &Slot::texture, std::move(t));
    }
    void setFadeInItemTexturePixelFormat(uint32_t f) { write(m_fadeIn, &Slot::texturePixelFormat, f); }
    void setFadeInItemTextureRect(const QRectF& r) { write(m_fadeIn, &Slot::textureRect, r); }
    void setFadeInItemRect(const QRectF& r) { write(m_fadeIn, &Slot::rect, r); }
    void setFadeInItemShouldPremultiplyByAlpha(bool p)
    {
        write(m_fadeIn, &Slot::shouldPremultiplyByAlpha, p);
    }
    void setFadeInItemZOrder(int32_t z) { write(m_fadeIn, &Slot::zOrder, z); }

private:
    template <class T> T read(const Slot& slot, T Slot::*field) const
    {
        std::lock_guard lock(m_lock);
        return slot.*field;
    }
    template <class T> void write(Slot& slot, T Slot::*field, T value)
    {
        {
            std::lock_guard lock(m_lock);
            std::swap(slot.*field, value);
        }
        // value now holds the old one: a texture is released here, outside the lock.
    }
    Slot readSlot(const Slot& slot) const
    {
        std::lock_guard lock(m_lock);
        return slot;
    }
    void writeSlot(Slot& slot, Slot value)
    {
        std::lock_guard lock(m_lock);
        std::swap(slot, value);
    }

    mutable std::mutex m_lock;
    Slot m_fadeOut;
    Slot m_current;
    Slot m_fadeIn;
};
