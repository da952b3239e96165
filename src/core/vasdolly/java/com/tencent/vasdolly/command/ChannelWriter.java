package com.tencent.vasdolly.command;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * Writes an APK with a channel added. APKs signed with v2 or v3 get the channel as an ID-value
 * pair of the APK Signing Block, which those signatures do not cover; APKs signed with v1 only get
 * it at the end of the ZIP comment. Unsigned APKs are refused.
 *
 * <p>Only the APK's tail changes. When the destination already is a byte copy of the source (the
 * caller copied it, ideally by reflink), just that tail is rewritten in place; otherwise the whole
 * destination is written through a temporary file.
 */
final class ChannelWriter {
  private static final int BLOCK_ALIGNMENT = 4096;
  /** A pair's uint64 length and uint32 ID. */
  private static final int PAIR_HEADER_SIZE = 12;

  private ChannelWriter() {}

  /** Writes bytes into a channel at its current position. */
  interface Body {
    void writeTo(FileChannel out) throws IOException, ToolException;
  }

  /**
   * What stamping one source takes: its first {@code keep} bytes stay as they are and {@code tail}
   * writes everything after them. The records the stamp depends on start at {@code
   * dependsFrom}: a destination whose bytes from there on equal the source's can be stamped in
   * place.
   */
  static final class Stamp {
    final long keep;
    final long dependsFrom;
    final Body tail;

    Stamp(long keep, long dependsFrom, Body tail) {
      this.keep = keep;
      this.dependsFrom = dependsFrom;
      this.tail = tail;
    }
  }

  static void put(Path source, Path destination, byte[] channel)
      throws IOException, ToolException {
    try (FileChannel in = FileChannel.open(source, StandardOpenOption.READ)) {
      final Stamp stamp;
      try {
        stamp = plan(in, channel);
      } catch (ToolException e) {
        throw new ToolException(source + ": " + e.getMessage());
      }
      if (InPlaceStamp.tryStamp(in, source, destination, stamp)) {
        return;
      }
      AtomicOutput.write(
          destination,
          out -> {
            FileIo.copy(in, 0, stamp.keep, out);
            stamp.tail.writeTo(out);
          });
    }
  }

  /** Reads the source's layout and picks where the channel goes; nothing is written yet. */
  static Stamp plan(FileChannel in, byte[] channel) throws IOException, ToolException {
    final ApkLayout apk = ApkLayout.read(in);
    if (apk.hasV2OrV3Signature()) {
      return blockStamp(in, apk, channel);
    }
    if (apk.hasV1Signature(in)) {
      final byte[] comment =
          CommentChannel.withChannel(
              FileIo.readBytes(in, apk.eocdOffset + ApkLayout.EOCD_SIZE, apk.commentLength),
              channel);
      checkSize(apk.eocdOffset + ApkLayout.EOCD_SIZE + comment.length);
      // Everything up to the comment length stays; the length and the comment are replaced.
      return new Stamp(
          apk.eocdOffset + ApkLayout.EOCD_SIZE - 2,
          apk.centralDirectoryOffset,
          out -> {
            // In one write, so the end record is never complete before its comment.
            ByteBuffer end = FileIo.littleEndian(2 + comment.length);
            end.putShort((short) comment.length);
            end.put(comment);
            end.flip();
            FileIo.write(out, end);
          });
    }
    throw new ToolException(
        "the APK is not signed (no v1, v2 or v3 signature); sign it before adding a channel");
  }

  /**
   * The bytes before the block stay; the block gets the channel pair (replacing an old one in its
   * place) and a fresh verity padding pair at its end that makes the whole block a multiple of
   * 4096 bytes; the central directory follows unchanged and the EOCD gets its new offset.
   */
  private static Stamp blockStamp(final FileChannel in, final ApkLayout apk, final byte[] channel)
      throws ToolException {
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
    final long padding = gap;
    final long blockSize = unpadded + gap;
    final long newCentralDirectoryOffset = apk.blockOffset + blockSize;
    checkSize(newCentralDirectoryOffset + (apk.fileSize - apk.centralDirectoryOffset));
    return new Stamp(
        apk.blockOffset,
        apk.blockOffset,
        out ->
            writeBlockTail(in, apk, channel, blockSize, padding, newCentralDirectoryOffset, out));
  }

  /** Refuses a stamped APK that would no longer fit the ZIP format without ZIP64. */
  private static void checkSize(long newFileSize) throws ToolException {
    if (newFileSize > ApkLayout.MAX_ZIP32_OFFSET) {
      throw new ToolException("the APK would reach 4 GiB, which needs ZIP64 and is not supported");
    }
  }

  private static void writeBlockTail(
      FileChannel in,
      ApkLayout apk,
      byte[] channel,
      long blockSize,
      long padding,
      long newCentralDirectoryOffset,
      FileChannel out)
      throws IOException, ToolException {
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
    writePairHeader(out, ApkLayout.VERITY_PADDING_ID, padding - PAIR_HEADER_SIZE);
    FileIo.writeZeros(out, padding - PAIR_HEADER_SIZE);
    FileIo.write(out, uint64(blockSize - 8));
    FileIo.write(out, ApkLayout.BLOCK_MAGIC);

    FileIo.copy(in, apk.centralDirectoryOffset, apk.centralDirectorySize, out);
    // The EOCD and the comment in one write, last: until then the file has no end record.
    ByteBuffer end = FileIo.littleEndian(ApkLayout.EOCD_SIZE + apk.commentLength);
    end.put(FileIo.read(in, apk.eocdOffset, ApkLayout.EOCD_SIZE + apk.commentLength));
    end.putInt(16, (int) newCentralDirectoryOffset);
    end.flip();
    FileIo.write(out, end);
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
