#pragma once
// The Python the peer tests put in front of their scripts: a "ts2" read with struct, and the
// checks every record of it passes against ffprobe's view of the movie.

namespace inputtest
{

// read_ts2(path) -> (header text, records as tuples of the record's fields);
// movie_problems(slot, record, positions, timecodes, fd, out): what disagrees with video packet
// `slot` (its pos) and timecode sample `slot`, and the time stamp against stream time x fd;
// counts the records with timecode in out['with_timecode'];
// note(out, slot, problems): counts a bad record, keeps the first one's description.
inline const char* kIndexPeerPython = R"(
import json, struct, subprocess, sys
def read_ts2(path):
    data = open(path, 'rb').read()
    n = (len(data) - 256) // 46
    return (data[:256].split(b'\0')[0].decode('ascii'),
            [struct.unpack_from('<dIIIqQqH', data, 256 + 46 * i) for i in range(n)])
def timecode_words(packets):
    return [int(''.join(k['data'].split(':', 1)[1].split()[:2]), 16) for k in packets]
def movie_problems(slot, rec, pos, tcs, fd, out):
    ts, tc, ffn, frn, off, tsn, cco, ccs = rec
    problems = []
    if slot >= len(pos) or pos[slot] != off:
        problems.append('offset %d' % off)
    if abs(ts - tsn * fd) > 1e-6:
        problems.append('time stamp %f for %d' % (ts, tsn))
    if tc != 0xFFFFFFFF:
        out['with_timecode'] += 1
        if slot >= len(tcs) or (tc & 0xFFFFFF) != tcs[slot]:
            problems.append('timecode %x' % tc)
    return problems
def note(out, slot, problems):
    if problems:
        out['bad'] += 1
        if not out['first']:
            out['first'] = 'record %d: %s' % (slot, ', '.join(problems))
)";

} // namespace inputtest
