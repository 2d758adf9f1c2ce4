#pragma once
// A movie reader that keeps its log lines for the test to read, and a loopback socket on a port
// the kernel picks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QStringList>
#include <mutex>
#include <utility>
#include <vector>

#include "media/ffmpeg/QLNFFmpegMovieAssetReader.h"

namespace mediatest
{

class LoggingMovieReader : public QLNFFmpegMovieAssetReader
{
public:
    using QLNFFmpegMovieAssetReader::QLNFFmpegMovieAssetReader;
    void logMessage(const QString& text, int64_t level, bool) const override
    {
        std::lock_guard g(m_lock);
        m_lines.push_back({text, level});
    }
    QString allLines() const
    {
        std::lock_guard g(m_lock);
        QStringList texts;
        for (const auto& l : m_lines)
            texts << l.first;
        return texts.join(QLatin1Char('\n'));
    }
    // The lines holding the text, with their levels.
    std::vector<std::pair<QString, int64_t>> linesContaining(const QString& text) const
    {
        std::lock_guard g(m_lock);
        std::vector<std::pair<QString, int64_t>> found;
        for (const auto& l : m_lines)
            if (l.first.contains(text))
                found.push_back(l);
        return found;
    }

private:
    mutable std::mutex m_lock;
    mutable std::vector<std::pair<QString, int64_t>> m_lines;
};

// A socket bound to 127.0.0.1 on a free port (listening when asked); -1 on failure.
inline int loopbackSocket(int type, bool listen, int* port)
{
    const int s = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listen && ::listen(s, 4) != 0) ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s >= 0)
            ::close(s);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return s;
}

} // namespace mediatest
