// The media layer: times, samples, pixel buffers (see the headers).
