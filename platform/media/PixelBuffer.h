#pragma once
// An image in memory, in the platform's sense of a Core Video pixel buffer: a size, a pixel
// format, one or more planes, attachments and creation attributes. Always held as
// std::shared_ptr<PixelBuffer>. Memory is an FFmpeg buffer reference, so a buffer can be handed
// to libavcodec/libswscale as an AVFrame without a copy and an AVFrame can become a buffer.
#include <QVariantMap>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/media/FFmpegFwd.h"
#include "platform/media/PixelFormat.h"

class SharedSurface;
class PixelBufferPool;

using CVReturn = int32_t;
inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnError = -6660;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;
inline constexpr CVReturn kCVReturnInvalidPixelBufferAttributes = -6682;
inline constexpr CVReturn kCVReturnWouldExceedAllocationThreshold = -6689;
inline constexpr CVReturn kCVReturnPoolAllocationFailed = -6690;
inline constexpr CVReturn kCVReturnInvalidPoolAttributes = -6691;

// Errors of this layer carry the status as their code, in the platform's status domain.
inline const QString CVReturnErrorDomain = QStringLiteral("NSOSStatusErrorDomain");
Error cvError(CVReturn status, const QString& description);

// Creation attributes.
inline const QString kCVPixelBufferPixelFormatTypeKey = QStringLiteral("PixelFormatType");
inline const QString kCVPixelBufferWidthKey = QStringLiteral("Width");
inline const QString kCVPixelBufferHeightKey = QStringLiteral("Height");
inline const QString kCVPixelBufferBytesPerRowAlignmentKey = QStringLiteral("BytesPerRowAlignment");
inline const QString kCVPixelBufferPlaneAlignmentKey = QStringLiteral("PlaneAlignment");
inline const QString kCVPixelBufferExtendedPixelsLeftKey = QStringLiteral("ExtendedPixelsLeft");
inline const QString kCVPixelBufferExtendedPixelsTopKey = QStringLiteral("ExtendedPixelsTop");
inline const QString kCVPixelBufferExtendedPixelsRightKey = QStringLiteral("ExtendedPixelsRight");
inline const QString kCVPixelBufferExtendedPixelsBottomKey = QStringLiteral("ExtendedPixelsBottom");
// Any dictionary here marks the buffer as surface-backed ("uploadable"); with
// kIOSurfaceIsGlobal true its memory is a SharedSurface another process can map.
inline const QString kCVPixelBufferIOSurfacePropertiesKey = QStringLiteral("IOSurfaceProperties");
inline const QString kIOSurfaceIsGlobal = QStringLiteral("IOSurfaceIsGlobal");
// Accepted and kept; they change nothing in memory here.
inline const QString kCVPixelBufferMetalCompatibilityKey = QStringLiteral("MetalCompatibility");
inline const QString kCVPixelBufferOpenGLCompatibilityKey = QStringLiteral("OpenGLCompatibility");
inline const QString kCVPixelBufferCGImageCompatibilityKey = QStringLiteral("CGImageCompatibility");
inline const QString kCVPixelBufferCGBitmapContextCompatibilityKey =
    QStringLiteral("CGBitmapContextCompatibility");
// Added by creation: the format's facts, including the component range.
inline const QString kCVPixelBufferPixelFormatDescriptionKey = QStringLiteral("PixelFormatDescription");
inline const QString kCVPixelFormatComponentRange = QStringLiteral("ComponentRange");
inline const QString kCVPixelFormatComponentRange_VideoRange = QStringLiteral("VideoRange");
inline const QString kCVPixelFormatComponentRange_FullRange = QStringLiteral("FullRange");
inline const QString kCVPixelFormatBitsPerComponent = QStringLiteral("BitsPerComponent");
inline const QString kCVPixelFormatPlanes = QStringLiteral("Planes");

// Attachment keys and values.
inline const QString kCVImageBufferColorPrimariesKey = QStringLiteral("ColorPrimaries");
inline const QString kCVImageBufferTransferFunctionKey = QStringLiteral("TransferFunction");
inline const QString kCVImageBufferYCbCrMatrixKey = QStringLiteral("YCbCrMatrix");
inline const QString kCVImageBufferFieldCountKey = QStringLiteral("FieldCount");
inline const QString kCVImageBufferFieldDetailKey = QStringLiteral("FieldDetail");
inline const QString kCVImageBufferPixelAspectRatioKey = QStringLiteral("PixelAspectRatio");
inline const QString kCVImageBufferCleanApertureKey = QStringLiteral("CleanAperture");
inline const QString kCVImageBufferCleanApertureWidthKey = QStringLiteral("Width");
inline const QString kCVImageBufferCleanApertureHeightKey = QStringLiteral("Height");
inline const QString kCVImageBufferCleanApertureHorizontalOffsetKey = QStringLiteral("HorizontalOffset");
inline const QString kCVImageBufferCleanApertureVerticalOffsetKey = QStringLiteral("VerticalOffset");
inline const QString kCVImageBufferColorPrimaries_ITU_R_709_2 = QStringLiteral("ITU_R_709_2");
inline const QString kCVImageBufferColorPrimaries_EBU_3213 = QStringLiteral("EBU_3213");
inline const QString kCVImageBufferColorPrimaries_SMPTE_C = QStringLiteral("SMPTE_C");
inline const QString kCVImageBufferColorPrimaries_ITU_R_2020 = QStringLiteral("ITU_R_2020");
inline const QString kCVImageBufferTransferFunction_ITU_R_709_2 = QStringLiteral("ITU_R_709_2");
inline const QString kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ = QStringLiteral("SMPTE_ST_2084_PQ");
inline const QString kCVImageBufferTransferFunction_ITU_R_2100_HLG = QStringLiteral("ITU_R_2100_HLG");
inline const QString kCVImageBufferTransferFunction_UseGamma = QStringLiteral("UseGamma");
inline const QString kCVImageBufferYCbCrMatrix_ITU_R_709_2 = QStringLiteral("ITU_R_709_2");
inline const QString kCVImageBufferYCbCrMatrix_ITU_R_601_4 = QStringLiteral("ITU_R_601_4");
inline const QString kCVImageBufferYCbCrMatrix_ITU_R_2020 = QStringLiteral("ITU_R_2020");
// Right-justified samples of a wrapped decoder frame are to be multiplied by this to be
// left-justified (an integer, not propagated).
inline const QString kColorMultiplierAttachmentKey = QStringLiteral("ColorMultiplier");

enum class AttachmentMode { ShouldNotPropagate = 0, ShouldPropagate = 1 };

using CVPixelBufferLockFlags = uint32_t;
inline constexpr CVPixelBufferLockFlags kCVPixelBufferLock_ReadOnly = 1;

class PixelBuffer
{
public:
    // Called exactly once, when the last holder of the memory lets go (the buffer, or an
    // AVFrame that took a reference through avFrame()).
    using ReleaseCallback = std::function<void()>;

    struct PlaneDescriptor {
        void* baseAddress = nullptr;
        int width = 0;
        int height = 0;
        size_t bytesPerRow = 0;
    };

    // Largest width or height accepted, and largest allocation (bytes).
    static constexpr int kMaximumDimension = 32768;
    static constexpr size_t kMaximumDataSize = size_t(1) << 31;

    // New memory laid out for the format and attributes (see the keys above). Contents are
    // unspecified; call fillBlack() when they matter.
    static std::shared_ptr<PixelBuffer> create(int width, int height, OSType pixelFormat,
                                               const QVariantMap& attributes = {}, Error* error = nullptr);
    // Over existing packed memory (bytesPerRow × height bytes at least); release is called once
    // when the buffer is gone. On failure it is not called: the memory stays the caller's (what
    // the callable captured is released with it).
    static std::shared_ptr<PixelBuffer>
    createWithBytes(int width, int height, OSType pixelFormat, void* baseAddress, size_t bytesPerRow,
                    ReleaseCallback release, const QVariantMap& attributes = {}, Error* error = nullptr);
    // Over existing planes whose layout the caller gives (it need not be the format's own
    // plane count: a 3-plane decoder frame declared 'x422'); same release contract.
    static std::shared_ptr<PixelBuffer> createWithPlanarBytes(int width, int height, OSType pixelFormat,
                                                              const std::vector<PlaneDescriptor>& planes,
                                                              ReleaseCallback release,
                                                              const QVariantMap& attributes = {},
                                                              Error* error = nullptr);
    // Zero copy: keeps a reference on the frame's buffers. pixelFormat 0 derives the code from
    // the frame's format; a code may be given to declare a format FFmpeg names differently.
    static std::shared_ptr<PixelBuffer> createWithAVFrame(const AVFrame* frame, OSType pixelFormat = 0,
                                                          Error* error = nullptr);
    // Over a shared surface laid out by the same width, height, format and attributes on both
    // sides (the receiving process of a shared surface).
    static std::shared_ptr<PixelBuffer> createWithSharedSurface(std::shared_ptr<SharedSurface> surface,
                                                                int width, int height, OSType pixelFormat,
                                                                const QVariantMap& attributes = {},
                                                                Error* error = nullptr);

    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    OSType pixelFormatType() const { return m_format; }
    bool isPlanar() const { return m_planeCount > 1; }
    int planeCount() const { return m_planeCount; }
    // Packed buffers: plane 0. Planar buffers: the first plane, like the platform's.
    uint8_t* baseAddress() const { return m_planes[0].base; }
    size_t bytesPerRow() const { return m_planes[0].bytesPerRow; }
    uint8_t* baseAddressOfPlane(int plane) const;
    size_t bytesPerRowOfPlane(int plane) const;
    int widthOfPlane(int plane) const;
    int heightOfPlane(int plane) const;
    // Bytes of plane memory (borders and row padding included); for wrapped planes that are not
    // one contiguous block, 0.
    size_t dataSize() const { return m_dataSize; }
    // Pixels of extended border around the picture (left, right, top, bottom).
    void extendedPixels(int* left, int* right, int* top, int* bottom) const;

    // Nothing is mapped or unmapped here: the counter keeps the platform's pairing checkable.
    CVReturn lockBaseAddress(CVPixelBufferLockFlags flags = 0);
    CVReturn unlockBaseAddress(CVPixelBufferLockFlags flags = 0);
    int lockCount() const { return m_lockCount.load(); }

    // Attachments (thread-safe). Setting a key in one mode removes it from the other.
    void setAttachment(const QString& key, const QVariant& value, AttachmentMode mode);
    QVariant attachment(const QString& key, AttachmentMode* mode = nullptr) const;
    void removeAttachment(const QString& key);
    void removeAllAttachments();
    QVariantMap attachments(AttachmentMode mode) const;
    void setAttachments(const QVariantMap& attachments, AttachmentMode mode);
    // Copies the propagated attachments to dest.
    void propagateAttachments(PixelBuffer& dest) const;

    // The creation attributes, with kCVPixelBufferPixelFormatDescriptionKey added.
    QVariantMap creationAttributes() const { return m_creationAttributes; }
    bool isSurfaceBacked() const { return m_surfaceBacked; }
    // The shared surface holding the memory; null unless created global or over a surface.
    std::shared_ptr<SharedSurface> sharedSurface() const { return m_surface; }

    // Video black over the whole of every plane, spare row bytes and extended pixels included:
    // Y 16 / C 128 (video range 8-bit), Y 0 (full range), the v210 black words, and zero bytes
    // for RGB with the alpha channel transparent or, when opaqueAlpha, opaque.
    void fillBlack(bool opaqueAlpha = false);

    // The picture as an AVFrame (data, linesize, width, height, format, buffer references).
    // format is AV_PIX_FMT_NONE for codes FFmpeg has no name for (v210, v216, b64a). Read-only
    // view: use av_frame_ref to keep the memory beyond the buffer's life.
    const AVFrame* avFrame() const { return m_frame.get(); }

private:
    PixelBuffer() = default;
    friend class PixelBufferPool;

    bool allocate(int width, int height, OSType pixelFormat, const QVariantMap& attributes,
                  std::shared_ptr<SharedSurface> surface, Error* error);
    void finishFrame();

    int m_width = 0;
    int m_height = 0;
    OSType m_format = 0;
    int m_planeCount = 0;
    struct Plane {
        uint8_t* base = nullptr;
        size_t bytesPerRow = 0;
        int width = 0;
        int height = 0;
        // The whole plane with borders and padding, for fillBlack.
        uint8_t* regionStart = nullptr;
        size_t regionBytes = 0;
    };
    Plane m_planes[4];
    size_t m_dataSize = 0;
    int m_extLeft = 0, m_extRight = 0, m_extTop = 0, m_extBottom = 0;
    // Owns the memory through buf[] and describes it through data[]/linesize[].
    AVFramePtr m_frame;
    std::shared_ptr<SharedSurface> m_surface;
    bool m_surfaceBacked = false;
    QVariantMap m_creationAttributes;

    mutable std::mutex m_attachmentsMutex;
    QVariantMap m_propagated;
    QVariantMap m_notPropagated;

    std::atomic<int> m_lockCount{0};
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;
