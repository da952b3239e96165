package com.tencent.vasdolly.command;

/** A failure the tool reports as one line on standard error before exiting non-zero. */
final class ToolException extends Exception {
  private static final long serialVersionUID = 1L;

  ToolException(String message) {
    super(message);
  }
}
