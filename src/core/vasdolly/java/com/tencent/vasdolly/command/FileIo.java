package com.tencent.vasdolly.command;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.FileChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.NoSuchFileException;

/** Positional reads and range copies on file channels; nothing is read whole into memory. */
final class FileIo {
  private static final int ZERO_CHUNK = 8192;

  private FileIo() {}

  /** Reads exactly {@code length} bytes at {@code position}, little-endian. */
  static ByteBuffer read(FileChannel in, long position, int length)
      throws IOException, ToolException {
    ByteBuffer buffer = ByteBuffer.allocate(length).order(ByteOrder.LITTLE_ENDIAN);
    long at = position;
    while (buffer.hasRemaining()) {
      int n = in.read(buffer, at);
      if (n < 0) {
        throw new ToolException("unexpected end of file (the APK is truncated or malformed)");
      }
      at += n;
    }
    buffer.flip();
    return buffer;
  }

  static byte[] readBytes(FileChannel in, long position, int length)
      throws IOException, ToolException {
    ByteBuffer buffer = read(in, position, length);
    byte[] bytes = new byte[length];
    buffer.get(bytes);
    return bytes;
  }

  /** Copies {@code count} bytes starting at {@code position} of {@code in} to the end of {@code out}. */
  static void copy(FileChannel in, long position, long count, FileChannel out)
      throws IOException, ToolException {
    long at = position;
    long left = count;
    while (left > 0) {
      long n = in.transferTo(at, left, out);
      if (n <= 0) {
        // transferTo gives 0 at end of file; fall back to a read to tell EOF from a short copy.
        ByteBuffer one = ByteBuffer.allocate((int) Math.min(left, 65536));
        int r = in.read(one, at);
        if (r < 0) {
          throw new ToolException("unexpected end of file (the APK is truncated or malformed)");
        }
        one.flip();
        write(out, one);
        n = r;
      }
      at += n;
      left -= n;
    }
  }

  static void write(FileChannel out, ByteBuffer buffer) throws IOException {
    while (buffer.hasRemaining()) {
      out.write(buffer);
    }
  }

  static void write(FileChannel out, byte[] bytes) throws IOException {
    write(out, ByteBuffer.wrap(bytes));
  }

  static void writeZeros(FileChannel out, long count) throws IOException {
    ByteBuffer zeros = ByteBuffer.allocate((int) Math.min(count, ZERO_CHUNK));
    long left = count;
    while (left > 0) {
      zeros.clear();
      zeros.limit((int) Math.min(left, zeros.capacity()));
      left -= zeros.remaining();
      write(out, zeros);
    }
  }

  static ByteBuffer littleEndian(int capacity) {
    return ByteBuffer.allocate(capacity).order(ByteOrder.LITTLE_ENDIAN);
  }

  /** A short reason for an I/O failure: "no such file or directory: app.apk". */
  static String describe(IOException e) {
    if (e instanceof NoSuchFileException) {
      return "no such file or directory: " + ((FileSystemException) e).getFile();
    }
    if (e instanceof AccessDeniedException) {
      return "permission denied: " + ((FileSystemException) e).getFile();
    }
    if (e instanceof FileSystemException) {
      FileSystemException f = (FileSystemException) e;
      String reason = f.getReason() != null ? f.getReason() : e.getClass().getSimpleName();
      return f.getFile() != null ? reason + ": " + f.getFile() : reason;
    }
    return e.getMessage() != null ? e.getMessage() : e.getClass().getSimpleName();
  }
}
