package com.tencent.vasdolly.command;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * Writes a copy of an APK with a channel added. APKs signed with v2 or v3 get the channel as an
 * ID-value pair of the APK Signing Block, which those signatures do not cover; APKs signed with
 * v1 only get it at the end of the ZIP comment. Unsigned APKs are refused.
 */
final class ChannelWriter {
  private static final int BLOCK_ALIGNMENT = 4096;
  /** A pair's uint64 length and uint32 ID. */
  private static final int PAIR_HEADER_SIZE = 12;

  private ChannelWriter() {}

  static void put(Path source, Path destination, byte[] channel)
      throws IOException, ToolException {
    try (FileChannel in = FileChannel.open(source, StandardOpenOption.READ)) {
      Body body;
      try {
        body = plan(in, channel);
      } catch (ToolException e) {
        throw new ToolException(source + ": " + e.getMessage());
      }
      AtomicOutput.write(destination, body);
    }
  }

  /** Reads the source's layout and picks where the channel goes. */
  private static Body plan(FileChannel in, byte[] channel) throws IOException, ToolException {
    final ApkLayout apk = ApkLayout.read(in);
    if (apk.hasV2OrV3Signature()) {
      return out -> writeWithBlockChannel(in, apk, channel, out);
    }
    if (apk.hasV1Signature(in)) {
      final byte[] comment =
          CommentChannel.withChannel(
              FileIo.readBytes(in, apk.eocdOffset + ApkLayout.EOCD_SIZE, apk.commentLength),
              channel);
      return out -> writeWithComment(in, apk, comment, out);
    }
    throw new ToolException(
        "the APK is not signed (no v1, v2 or v3 signature); sign it before adding a channel");
  }

  /** Writes the new file's bytes into an empty channel. */
  interface Body {
    void writeTo(FileChannel out) throws IOException, ToolException;
  }

  /**
   * The bytes before the block and the central directory are copied unchanged; the block gets
   * the channel pair (replacing an old one in its place) and a fresh verity padding pair at its
   * end that makes the whole block a multiple of 4096 bytes; the EOCD gets the central
   * directory's new offset.
   */
  private static void writeWithBlockChannel(
      FileChannel in, ApkLayout apk, byte[] channel, FileChannel out)
      throws IOException, ToolException {
    long pairsSize = 0;
    boolean hasChannel = false;
    for (ApkLayout.Pair p : apk.pairs) {
      if (p.id == ApkLayout.VERITY_PADDING_ID) {
        continue;
      }
      if (p.id == ApkLayout.CHANNEL_ID) {
        if (!hasChannel) {
          pairsSize += PAIR_HEADER_SIZE + channel.length;
          hasChannel = true;
        }
        continue;
      }
      pairsSize += p.size();
    }
    if (!hasChannel) {
      pairsSize += PAIR_HEADER_SIZE + channel.length;
    }
    long unpadded = 8 + pairsSize + ApkLayout.BLOCK_FOOTER_SIZE;
    long gap = (BLOCK_ALIGNMENT - unpadded % BLOCK_ALIGNMENT) % BLOCK_ALIGNMENT;
    if (gap < PAIR_HEADER_SIZE) {
      gap += BLOCK_ALIGNMENT;
    }
    long blockSize = unpadded + gap;
    long newCentralDirectoryOffset = apk.blockOffset + blockSize;
    long newFileSize = newCentralDirectoryOffset + (apk.fileSize - apk.centralDirectoryOffset);
    if (newFileSize > ApkLayout.MAX_ZIP32_OFFSET) {
      throw new ToolException("the APK would reach 4 GiB, which needs ZIP64 and is not supported");
    }

    FileIo.copy(in, 0, apk.blockOffset, out);
    FileIo.write(out, uint64(blockSize - 8));
    boolean channelWritten = false;
    for (ApkLayout.Pair p : apk.pairs) {
      if (p.id == ApkLayout.VERITY_PADDING_ID) {
        continue;
      }
      if (p.id == ApkLayout.CHANNEL_ID) {
        if (!channelWritten) {
          writePairHeader(out, ApkLayout.CHANNEL_ID, channel.length);
          FileIo.write(out, channel);
          channelWritten = true;
        }
        continue;
      }
      FileIo.copy(in, p.offset, p.size(), out);
    }
    if (!channelWritten) {
      writePairHeader(out, ApkLayout.CHANNEL_ID, channel.length);
      FileIo.write(out, channel);
    }
    writePairHeader(out, ApkLayout.VERITY_PADDING_ID, gap - PAIR_HEADER_SIZE);
    FileIo.writeZeros(out, gap - PAIR_HEADER_SIZE);
    FileIo.write(out, uint64(blockSize - 8));
    FileIo.write(out, ApkLayout.BLOCK_MAGIC);

    FileIo.copy(in, apk.centralDirectoryOffset, apk.centralDirectorySize, out);
    ByteBuffer eocd = FileIo.read(in, apk.eocdOffset, ApkLayout.EOCD_SIZE);
    eocd.putInt(16, (int) newCentralDirectoryOffset);
    FileIo.write(out, eocd);
    FileIo.copy(in, apk.eocdOffset + ApkLayout.EOCD_SIZE, apk.commentLength, out);
  }

  /** Everything up to the comment length is copied unchanged; the comment is replaced. */
  private static void writeWithComment(
      FileChannel in, ApkLayout apk, byte[] comment, FileChannel out)
      throws IOException, ToolException {
    FileIo.copy(in, 0, apk.eocdOffset + ApkLayout.EOCD_SIZE - 2, out);
    ByteBuffer length = FileIo.littleEndian(2);
    length.putShort(0, (short) comment.length);
    FileIo.write(out, length);
    FileIo.write(out, comment);
  }

  private static void writePairHeader(FileChannel out, int id, long valueLength)
      throws IOException {
    ByteBuffer header = FileIo.littleEndian(PAIR_HEADER_SIZE);
    header.putLong(0, valueLength + 4);
    header.putInt(8, id);
    FileIo.write(out, header);
  }

  private static ByteBuffer uint64(long value) {
    ByteBuffer b = FileIo.littleEndian(8);
    b.putLong(0, value);
    return b;
  }
}
