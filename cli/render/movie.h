// Movie files as frame sequences: frame 1 is the movie's first frame.
//
// A file is taken for a movie when OpenImageIO would read it with its FFmpeg
// reader (avi, mov, mp4 …) or its name is a movie's (mkv, webm …), or when
// OpenImageIO has no reader for it; ffprobe then decides and counts the
// frames. OpenImageIO's reader itself does not return each frame of every
// codec (a lossless movie may come back as its first frame over and over),
// so the frames are decoded by the ffmpeg command, in order, each once.
#pragma once
#include <string>

namespace subhost {
struct Frame;
}

namespace quor {

struct MovieInfo {
    int width = 0;
    int height = 0;
    int frames = 0;
};

// *isMovie tells whether `path` is a movie. False only for a movie that
// cannot be read frame by frame (the error says why); a file that is no
// movie, or cannot be read at all, is left to the image reader's messages.
bool ProbeMovie(const std::string& path, bool* isMovie, MovieInfo* info, std::string* error);

// Frame `frame` (1 to the movie's frame count `frames`) of a movie of the
// given size, as 8-bit alpha, red, green, blue (alpha 255 where the movie
// has none), in rows with `rowPad` extra pixels. Reading frames in
// ascending order decodes the movie once. A frame that ffmpeg decodes at
// another size, or a movie that ends before it, is an error naming both.
bool ReadMovieFrame(const std::string& path, int frame, int frames, int width, int height,
                    int rowPad, subhost::Frame* out, std::string* error);

}  // namespace quor
