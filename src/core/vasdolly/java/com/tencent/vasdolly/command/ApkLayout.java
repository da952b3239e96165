package com.tencent.vasdolly.command;

import java.io.BufferedInputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Locale;

/**
 * The tail of an APK: the End of Central Directory record (EOCD), the central directory it points
 * at and, when present, the APK Signing Block right before the central directory. Only these
 * records are read; entry data is never touched.
 */
final class ApkLayout {
  static final int EOCD_SIGNATURE = 0x06054b50;
  static final int EOCD_SIZE = 22;
  static final int MAX_COMMENT_LENGTH = 0xffff;
  static final long MAX_ZIP32_OFFSET = 0xffffffffL;

  private static final int ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
  private static final int ZIP64_LOCATOR_SIZE = 20;
  private static final int CENTRAL_ENTRY_SIGNATURE = 0x02014b50;
  private static final int CENTRAL_ENTRY_SIZE = 46;

  static final byte[] BLOCK_MAGIC = "APK Sig Block 42".getBytes(StandardCharsets.US_ASCII);
  /** First size field, pairs, second size field and magic: 8 + ... + 8 + 16. */
  static final int BLOCK_FOOTER_SIZE = 24;

  static final int V2_SIGNATURE_ID = 0x7109871a;
  static final int V3_SIGNATURE_ID = 0xf05368c0;
  static final int CHANNEL_ID = 0x881155ff;
  static final int VERITY_PADDING_ID = 0x42726577;

  /** One ID-value pair of the signing block. */
  static final class Pair {
    final long offset; // where its uint64 length starts
    final int id;
    final long valueLength;

    Pair(long offset, int id, long valueLength) {
      this.offset = offset;
      this.id = id;
      this.valueLength = valueLength;
    }

    long valueOffset() {
      return offset + 12;
    }

    long size() {
      return 12 + valueLength;
    }
  }

  final long fileSize;
  final long eocdOffset;
  final int commentLength;
  final long centralDirectoryOffset;
  final long centralDirectorySize;
  /** Start of the signing block (its first size field), or -1 without a block. */
  final long blockOffset;
  final List<Pair> pairs;

  private ApkLayout(
      long fileSize,
      long eocdOffset,
      int commentLength,
      long centralDirectoryOffset,
      long centralDirectorySize,
      long blockOffset,
      List<Pair> pairs) {
    this.fileSize = fileSize;
    this.eocdOffset = eocdOffset;
    this.commentLength = commentLength;
    this.centralDirectoryOffset = centralDirectoryOffset;
    this.centralDirectorySize = centralDirectorySize;
    this.blockOffset = blockOffset;
    this.pairs = pairs;
  }

  boolean hasSigningBlock() {
    return blockOffset >= 0;
  }

  /** The first pair with this ID, or null. */
  Pair find(int id) {
    for (Pair p : pairs) {
      if (p.id == id) {
        return p;
      }
    }
    return null;
  }

  boolean hasV2OrV3Signature() {
    return find(V2_SIGNATURE_ID) != null || find(V3_SIGNATURE_ID) != null;
  }

  static ApkLayout read(FileChannel in) throws IOException, ToolException {
    long size = in.size();
    if (size > MAX_ZIP32_OFFSET) {
      throw new ToolException("APKs of 4 GiB or more need ZIP64, which is not supported");
    }
    if (size < EOCD_SIZE) {
      throw notZip();
    }
    int tailLength = (int) Math.min(size, EOCD_SIZE + MAX_COMMENT_LENGTH);
    long tailStart = size - tailLength;
    ByteBuffer tail = FileIo.read(in, tailStart, tailLength);
    int eocd = -1;
    // The record whose comment runs exactly to the end of the file, searched from the back.
    for (int i = tailLength - EOCD_SIZE; i >= 0; i--) {
      if (tail.getInt(i) == EOCD_SIGNATURE
          && (tail.getShort(i + 20) & 0xffff) == tailLength - EOCD_SIZE - i) {
        eocd = i;
        break;
      }
    }
    if (eocd < 0) {
      throw notZip();
    }
    long eocdOffset = tailStart + eocd;
    int disk = tail.getShort(eocd + 4) & 0xffff;
    int centralDisk = tail.getShort(eocd + 6) & 0xffff;
    int entriesOnDisk = tail.getShort(eocd + 8) & 0xffff;
    int entries = tail.getShort(eocd + 10) & 0xffff;
    long cdSize = tail.getInt(eocd + 12) & 0xffffffffL;
    long cdOffset = tail.getInt(eocd + 16) & 0xffffffffL;
    int commentLength = tail.getShort(eocd + 20) & 0xffff;

    boolean zip64Locator =
        eocdOffset >= ZIP64_LOCATOR_SIZE
            && FileIo.read(in, eocdOffset - ZIP64_LOCATOR_SIZE, 4).getInt(0)
                == ZIP64_LOCATOR_SIGNATURE;
    if (zip64Locator
        || entries == 0xffff
        || entriesOnDisk == 0xffff
        || cdSize == MAX_ZIP32_OFFSET
        || cdOffset == MAX_ZIP32_OFFSET) {
      throw new ToolException("ZIP64 archives are not supported");
    }
    if (disk != 0 || centralDisk != 0) {
      throw new ToolException("multi-volume ZIP archives are not supported");
    }
    if (cdOffset > eocdOffset || cdOffset + cdSize != eocdOffset) {
      throw new ToolException(
          "malformed ZIP archive: the central directory does not end where the"
              + " end-of-central-directory record starts");
    }

    long blockOffset = -1;
    List<Pair> pairs = Collections.emptyList();
    if (cdOffset >= BLOCK_FOOTER_SIZE + 8) {
      ByteBuffer footer = FileIo.read(in, cdOffset - BLOCK_FOOTER_SIZE, BLOCK_FOOTER_SIZE);
      byte[] magic = new byte[BLOCK_MAGIC.length];
      footer.position(8);
      footer.get(magic);
      if (Arrays.equals(magic, BLOCK_MAGIC)) {
        long sizeInFooter = footer.getLong(0);
        // The size counts everything after the first size field.
        if (sizeInFooter < BLOCK_FOOTER_SIZE || sizeInFooter > cdOffset - 8) {
          throw malformedBlock("its size is out of range");
        }
        blockOffset = cdOffset - sizeInFooter - 8;
        if (FileIo.read(in, blockOffset, 8).getLong(0) != sizeInFooter) {
          throw malformedBlock("its two size fields differ");
        }
        pairs = readPairs(in, blockOffset + 8, cdOffset - BLOCK_FOOTER_SIZE);
      }
    }
    return new ApkLayout(size, eocdOffset, commentLength, cdOffset, cdSize, blockOffset, pairs);
  }

  private static List<Pair> readPairs(FileChannel in, long start, long end)
      throws IOException, ToolException {
    List<Pair> pairs = new ArrayList<>();
    long at = start;
    while (at < end) {
      if (end - at < 12) {
        throw malformedBlock("an ID-value pair is cut short");
      }
      ByteBuffer header = FileIo.read(in, at, 12);
      long length = header.getLong(0);
      if (length < 4 || length > end - at - 8) {
        throw malformedBlock("an ID-value pair's length is out of range");
      }
      pairs.add(new Pair(at, header.getInt(8), length - 4));
      at += 8 + length;
    }
    return pairs;
  }

  /**
   * True when the central directory lists a JAR signature: META-INF/MANIFEST.MF and a
   * META-INF/*.SF file. The directory is streamed, not loaded.
   */
  boolean hasV1Signature(FileChannel in) throws IOException, ToolException {
    boolean manifest = false;
    boolean signatureFile = false;
    InputStream stream =
        new BufferedInputStream(Channels.newInputStream(in.position(centralDirectoryOffset)), 65536);
    byte[] header = new byte[CENTRAL_ENTRY_SIZE];
    long left = centralDirectorySize;
    try {
      while (left > 0) {
        if (left < CENTRAL_ENTRY_SIZE) {
          throw malformedDirectory();
        }
        readFully(stream, header);
        ByteBuffer h = ByteBuffer.wrap(header).order(java.nio.ByteOrder.LITTLE_ENDIAN);
        if (h.getInt(0) != CENTRAL_ENTRY_SIGNATURE) {
          throw malformedDirectory();
        }
        int nameLength = h.getShort(28) & 0xffff;
        int extraLength = h.getShort(30) & 0xffff;
        int commentLen = h.getShort(32) & 0xffff;
        long entrySize = (long) CENTRAL_ENTRY_SIZE + nameLength + extraLength + commentLen;
        if (entrySize > left) {
          throw malformedDirectory();
        }
        byte[] nameBytes = new byte[nameLength];
        readFully(stream, nameBytes);
        skipFully(stream, extraLength + commentLen);
        String name = new String(nameBytes, StandardCharsets.ISO_8859_1).toUpperCase(Locale.ROOT);
        if (name.equals("META-INF/MANIFEST.MF")) {
          manifest = true;
        } else if (name.startsWith("META-INF/")
            && name.endsWith(".SF")
            && name.indexOf('/', "META-INF/".length()) < 0) {
          signatureFile = true;
        }
        left -= entrySize;
      }
    } catch (EOFException e) {
      throw malformedDirectory();
    }
    return manifest && signatureFile;
  }

  private static void readFully(InputStream in, byte[] into) throws IOException {
    int done = 0;
    while (done < into.length) {
      int n = in.read(into, done, into.length - done);
      if (n < 0) {
        throw new EOFException();
      }
      done += n;
    }
  }

  private static void skipFully(InputStream in, long count) throws IOException {
    long left = count;
    while (left > 0) {
      long n = in.skip(left);
      if (n <= 0) {
        if (in.read() < 0) {
          throw new EOFException();
        }
        n = 1;
      }
      left -= n;
    }
  }

  private static ToolException notZip() {
    return new ToolException(
        "not a ZIP archive: no end-of-central-directory record (the file is not an APK or is"
            + " truncated)");
  }

  private static ToolException malformedBlock(String why) {
    return new ToolException("malformed APK Signing Block: " + why);
  }

  private static ToolException malformedDirectory() {
    return new ToolException("malformed ZIP archive: the central directory is damaged");
  }
}
