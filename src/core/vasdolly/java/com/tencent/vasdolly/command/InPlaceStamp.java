package com.tencent.vasdolly.command;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * Stamps a destination that already is a byte copy of the source by rewriting only its tail (the
 * signing block, central directory and end record, or just the ZIP comment) and flushing it. For
 * a large APK that is a few kilobytes written instead of the whole file.
 *
 * <p>The tail is cut off first and the end record is written last, so a stamp that stops half-way
 * leaves a file without a valid end record rather than one that looks finished. A failure the
 * tool survives puts the unstamped tail back; the process still exits non-zero either way.
 */
final class InPlaceStamp {
  private static final int COMPARE_CHUNK = 64 * 1024;

  private InPlaceStamp() {}

  /**
   * Stamps {@code destination} in place and gives back true, or gives back false without changing
   * anything when it is not a plain copy of the source: not a regular file of its own (a symbolic
   * link, a second name of the source or of another file), not writable, of another size, or with
   * other bytes than the source from {@code stamp.dependsFrom} to the end.
   */
  static boolean tryStamp(FileChannel in, Path source, Path destination, ChannelWriter.Stamp stamp)
      throws ToolException {
    if (!Files.isRegularFile(destination, LinkOption.NOFOLLOW_LINKS)
        || sameFile(source, destination)
        || linkCount(destination) != 1) {
      return false;
    }
    FileChannel out;
    try {
      out =
          FileChannel.open(
              destination,
              StandardOpenOption.READ,
              StandardOpenOption.WRITE,
              LinkOption.NOFOLLOW_LINKS);
    } catch (IOException | UnsupportedOperationException e) {
      return false; // the full write reports the real problem, if there is one
    }
    try {
      try {
        if (!sameTail(in, out, stamp.dependsFrom)) {
          return false;
        }
      } catch (IOException e) {
        return false;
      }
      try {
        out.truncate(stamp.keep);
        out.position(stamp.keep);
        stamp.tail.writeTo(out);
        out.force(true);
      } catch (IOException | ToolException | RuntimeException e) {
        throw new ToolException(
            "cannot stamp "
                + destination
                + " in place: "
                + reason(e)
                + "; "
                + restore(in, out, stamp));
      }
      return true;
    } finally {
      try {
        out.close();
      } catch (IOException ignored) {
        // Flushed already on success; on failure the first error is the one to report.
      }
    }
  }

  private static String reason(Exception e) {
    if (e instanceof IOException) {
      return FileIo.describe((IOException) e);
    }
    return e instanceof ToolException ? e.getMessage() : e.toString();
  }

  /** Writes the source's own tail back, so the destination is the unstamped copy again. */
  private static String restore(FileChannel in, FileChannel out, ChannelWriter.Stamp stamp) {
    try {
      out.truncate(stamp.keep);
      out.position(stamp.keep);
      FileIo.copy(in, stamp.keep, in.size() - stamp.keep, out);
      out.force(true);
      return "it holds the unstamped copy again";
    } catch (IOException | ToolException | RuntimeException e) {
      return "it is incomplete";
    }
  }

  /** True also when it cannot be told: the full write is right for both. */
  private static boolean sameFile(Path source, Path destination) {
    try {
      return Files.isSameFile(source, destination);
    } catch (IOException e) {
      return true;
    }
  }

  /** The number of names the file has; 1 where the file system cannot tell. */
  private static int linkCount(Path file) {
    try {
      Object n = Files.getAttribute(file, "unix:nlink", LinkOption.NOFOLLOW_LINKS);
      return n instanceof Integer ? (Integer) n : 1;
    } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
      return 1;
    }
  }

  /** Whether both files have the same size and the same bytes from {@code from} to the end. */
  private static boolean sameTail(FileChannel a, FileChannel b, long from) throws IOException {
    long size = a.size();
    if (b.size() != size) {
      return false;
    }
    ByteBuffer x = ByteBuffer.allocate(COMPARE_CHUNK);
    ByteBuffer y = ByteBuffer.allocate(COMPARE_CHUNK);
    for (long at = from; at < size; at += COMPARE_CHUNK) {
      int n = (int) Math.min(COMPARE_CHUNK, size - at);
      if (!readFully(a, x, at, n) || !readFully(b, y, at, n) || !x.equals(y)) {
        return false;
      }
    }
    return true;
  }

  private static boolean readFully(FileChannel in, ByteBuffer into, long at, int n)
      throws IOException {
    into.clear();
    into.limit(n);
    long position = at;
    while (into.hasRemaining()) {
      int r = in.read(into, position);
      if (r < 0) {
        return false;
      }
      position += r;
    }
    into.flip();
    return true;
  }
}
