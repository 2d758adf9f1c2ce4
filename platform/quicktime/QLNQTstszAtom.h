#pragma once
// Sample-size table: one constant size for every sample, or (size 0) a size per sample.
#include "platform/quicktime/QLNQTFullAtom.h"

class QLNQTstszAtom : public QLNQTFullAtom
{
public:
    QLNQTstszAtom();
    static std::shared_ptr<QLNQTstszAtom> make(quint32 constantSampleSize, quint32 numberOfEntries);
    static std::shared_ptr<QLNQTstszAtom> make(std::vector<quint32> sampleSizes);

    // 0 when every sample has its own size in sampleSizes().
    quint32 sampleSize() const { return m_sampleSize; }
    void setSampleSize(quint32 v) { m_sampleSize = v; }
    quint32 numberOfEntries() const { return m_sampleSize ? m_count : quint32(m_sizes.size()); }
    // The sample count; with per-sample sizes the list is resized (new samples of size 0).
    void setNumberOfEntries(quint32 n);
    std::vector<quint32>& sampleSizes() { return m_sizes; }
    const std::vector<quint32>& sampleSizes() const { return m_sizes; }
    quint32 sizeOfSample(quint32 index) const;

protected:
    bool parseFields(QLNQTByteReader& reader, int depth, Error* error) override;
    void writeFields(QByteArray& out) const override;

private:
    quint32 m_sampleSize = 0;
    quint32 m_count = 0;
    std::vector<quint32> m_sizes;
};
