package com.tencent.vasdolly.command;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * The channel of an APK signed with v1 only, kept at the end of the ZIP comment: the channel's
 * UTF-8 bytes, their length as a little-endian uint16, then the 8 bytes "ltlovezh". The JAR
 * signature does not cover the comment, so the APK stays valid.
 */
final class CommentChannel {
  static final byte[] MAGIC = "ltlovezh".getBytes(StandardCharsets.US_ASCII);
  /** The length field and the magic that follow the channel. */
  static final int TRAILER_SIZE = 2 + 8;

  private CommentChannel() {}

  /** The length of the channel that ends {@code comment}, or -1 when it holds none. */
  static int channelLength(byte[] comment) {
    if (comment.length < TRAILER_SIZE) {
      return -1;
    }
    byte[] magic = Arrays.copyOfRange(comment, comment.length - MAGIC.length, comment.length);
    if (!Arrays.equals(magic, MAGIC)) {
      return -1;
    }
    int at = comment.length - TRAILER_SIZE;
    int n = (comment[at] & 0xff) | ((comment[at + 1] & 0xff) << 8);
    if (n == 0 || n + TRAILER_SIZE > comment.length) {
      return -1;
    }
    return n;
  }

  /** The channel bytes ending {@code comment}, or null. */
  static byte[] channel(byte[] comment) {
    int n = channelLength(comment);
    if (n < 0) {
      return null;
    }
    int end = comment.length - TRAILER_SIZE;
    return Arrays.copyOfRange(comment, end - n, end);
  }

  /** The comment with its old channel (if any) removed and {@code channel} appended. */
  static byte[] withChannel(byte[] comment, byte[] channel) throws ToolException {
    int old = channelLength(comment);
    int keep = old < 0 ? comment.length : comment.length - old - TRAILER_SIZE;
    int length = keep + channel.length + TRAILER_SIZE;
    if (channel.length > 0xffff || length > ApkLayout.MAX_COMMENT_LENGTH) {
      throw new ToolException(
          "the channel is too long for the ZIP comment (at most "
              + Math.max(0, ApkLayout.MAX_COMMENT_LENGTH - keep - TRAILER_SIZE)
              + " bytes fit)");
    }
    ByteBuffer out = ByteBuffer.allocate(length).order(ByteOrder.LITTLE_ENDIAN);
    out.put(comment, 0, keep);
    out.put(channel);
    out.putShort((short) channel.length);
    out.put(MAGIC);
    return out.array();
  }
}
