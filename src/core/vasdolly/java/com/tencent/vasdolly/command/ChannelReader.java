package com.tencent.vasdolly.command;

import java.io.IOException;
import java.nio.channels.FileChannel;

/** Finds an APK's channel: in the signing block first, else at the end of the ZIP comment. */
final class ChannelReader {
  /** Channels are short texts; a larger value is a damaged block, not something to load. */
  private static final long MAX_CHANNEL_BYTES = 1 << 20;

  private ChannelReader() {}

  /** The channel's bytes, or null when the APK carries none. */
  static byte[] read(FileChannel in) throws IOException, ToolException {
    ApkLayout apk = ApkLayout.read(in);
    ApkLayout.Pair pair = apk.find(ApkLayout.CHANNEL_ID);
    if (pair != null) {
      if (pair.valueLength > MAX_CHANNEL_BYTES) {
        throw new ToolException("the channel in the APK Signing Block is implausibly large");
      }
      return FileIo.readBytes(in, pair.valueOffset(), (int) pair.valueLength);
    }
    byte[] comment =
        FileIo.readBytes(in, apk.eocdOffset + ApkLayout.EOCD_SIZE, apk.commentLength);
    return CommentChannel.channel(comment);
  }
}
