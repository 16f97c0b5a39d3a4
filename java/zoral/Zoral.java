package zoral;

import java.lang.foreign.Arena;
import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.MemorySegment;
import java.lang.invoke.MethodHandle;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;

/**
 * The zoral policy in one call: a loan's case document (JSON, the case format) in, its result
 * document out, byte for byte what {@code zoral eval} prints for it.
 *
 * <pre>
 *   String result = Zoral.charge(caseDocument);
 *   List&lt;String&gt; results = Zoral.chargeMany(caseDocuments, 8);
 * </pre>
 *
 * Every method may be called from any number of threads at once. The native libraries are
 * loaded once per process, at the first use of this class (see docs/languages.md,
 * "Java", for where they are looked for).
 */
public final class Zoral {
  private Zoral() {}

  /** Status codes of the library (zoral.h): OK, the warnings (the call ran, its result is
   *  valid), and the errors of a document and of the module. */
  public static final int OK = Layouts.OK;
  public static final int TEXT_ADJUSTED = Layouts.TEXT_ADJUSTED;
  public static final int SELECTION_FAILED = Layouts.SELECTION_FAILED;
  public static final int ERROR_DOCUMENT = Layouts.ERROR_DOCUMENT;
  public static final int ERROR_MODULE = Layouts.ERROR_MODULE;

  private static final long RESULT_SIZE = Layouts.RESULT.byteSize();
  private static final long RESULT_STATUS = Layouts.offset(Layouts.RESULT, "status");
  private static final long RESULT_DATA = Layouts.offset(Layouts.RESULT, "data");
  private static final long RESULT_BYTES = Layouts.offset(Layouts.RESULT, "size");

  private static final MethodHandle CHARGE = Native.function("zoral_charge",
      FunctionDescriptor.of(Native.INT, Native.ADDRESS, Native.SIZE, Native.ADDRESS));
  private static final MethodHandle CHARGE_MANY = Native.function("zoral_charge_many",
      FunctionDescriptor.of(Native.INT, Native.ADDRESS, Native.SIZE, Native.INT, Native.ADDRESS, Native.ADDRESS));
  private static final MethodHandle FREE_RESULT = Native.function("zoral_free_result",
      FunctionDescriptor.ofVoid(Native.ADDRESS));
  private static final MethodHandle FREE_RESULTS = Native.function("zoral_free_results",
      FunctionDescriptor.ofVoid(Native.ADDRESS, Native.SIZE));
  private static final MethodHandle LOAD_MODULE = Native.function("zoral_load_module",
      FunctionDescriptor.of(Native.INT, Native.ADDRESS));
  private static final MethodHandle VERSION = Native.function("zoral_version",
      FunctionDescriptor.of(Native.ADDRESS));
  private static final MethodHandle STATUS_TEXT = Native.function("zoral_status_text",
      FunctionDescriptor.of(Native.ADDRESS, Native.INT));
  private static final MethodHandle MALLOC = Native.LINKER.downcallHandle(
      Native.LINKER.defaultLookup().find("malloc").orElseThrow(), FunctionDescriptor.of(Native.ADDRESS, Native.SIZE));
  private static final MethodHandle FREE = Native.LINKER.downcallHandle(
      Native.LINKER.defaultLookup().find("free").orElseThrow(), FunctionDescriptor.ofVoid(Native.ADDRESS));
  private static final MethodHandle MODULE_ERROR = Native.function("zoral_module_error",
      FunctionDescriptor.of(Native.ADDRESS));

  static {
    int status;
    String reason;
    try (Arena arena = Arena.ofConfined()) {
      MemorySegment path = Native.MODULE_PATH == null ? MemorySegment.NULL : arena.allocateFrom(Native.MODULE_PATH);
      status = (int) LOAD_MODULE.invokeExact(path);
      reason = ((MemorySegment) MODULE_ERROR.invokeExact()).reinterpret(Long.MAX_VALUE).getString(0);
    } catch (Throwable t) {
      throw rethrow(t);
    }
    if (isError(status)) {
      throw new ZoralException(status, "cannot load the zoral policy module "
          + (Native.MODULE_PATH == null ? "installed with " + Native.LIBRARY_PATH : Native.MODULE_PATH)
          + ": " + (reason.isEmpty() ? statusText(status) : reason) + " (set the system property zoral.module to its path)");
    }
  }

  /**
   * One result: the library's status and the document. For {@link #OK} and a warning the
   * document is the result document; for an error it is an error document, one JSON object
   * whose {@code "error"} says what is wrong.
   */
  public record Result(int status, String document) {
    /** The call did not run: the document is an error document. */
    public boolean isError() {
      return Zoral.isError(status);
    }

    /** The call ran, but a text was taken other than as it came (see {@link Zoral#statusText}). */
    public boolean isWarning() {
      return status != OK && !isError();
    }

    /** The error document's message; "" unless {@link #isError()}. */
    public String error() {
      return isError() ? errorMessage(document) : "";
    }
  }

  /**
   * Charges one loan. Returns the result document (also when the run took a text other than as
   * it came: {@link #chargeResult} tells that apart).
   *
   * @throws ZoralException the document is invalid or the library refused the call; its
   *     message is the error document's.
   */
  public static String charge(String document) {
    Result r = chargeResult(document);
    if (r.isError()) throw new ZoralException(r.status(), r.error());
    return r.document();
  }

  /** Charges one loan and returns the status with the document (never throws for a document). */
  public static Result chargeResult(String document) {
    byte[] bytes = document.getBytes(StandardCharsets.UTF_8);
    try (Arena arena = Arena.ofConfined()) {
      MemorySegment in = arena.allocate(Math.max(bytes.length, 1));
      MemorySegment.copy(bytes, 0, in, Native.BYTE, 0, bytes.length);
      MemorySegment result = arena.allocate(Layouts.RESULT);
      int status = (int) CHARGE.invokeExact(in, (long) bytes.length, result);
      try {
        return read(result, 0, status);
      } finally {
        FREE_RESULT.invokeExact(result);
      }
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /**
   * Charges many loans on {@code threads} threads of the library (0: one per core). Returns
   * their documents in the order given: a result document for each valid one, an error
   * document (see {@link Result#error()}) for each invalid one; an invalid document does not
   * stop the others.
   *
   * @throws ZoralException the batch itself could not run (out of memory, no policy module).
   */
  public static List<String> chargeMany(List<String> documents, int threads) {
    List<Result> results = chargeManyResults(documents, threads);
    String[] out = new String[results.size()];
    for (int i = 0; i < out.length; i++) out[i] = results.get(i).document();
    return Arrays.asList(out);
  }

  /** {@link #chargeMany}, with each document's status. */
  public static List<Result> chargeManyResults(List<String> documents, int threads) {
    if (threads < 0) throw new IllegalArgumentException("threads must be 0 (one per core) or more, not " + threads);
    int n = documents.size();
    Result[] results = new Result[n];
    // One document a line: a line break in a JSON document can only be white space between
    // its tokens, so it is sent as a blank. A blank document is no line at all; it is charged
    // alone, to get its own error.
    byte[][] encoded = new byte[n][];
    Parallel.run(threads, n, i -> {
      byte[] b = documents.get(i).getBytes(StandardCharsets.UTF_8);
      boolean blank = true;
      for (int k = 0; k < b.length; k++) {
        byte c = b[k];
        if (c == '\n' || c == '\r') b[k] = c = ' ';
        if (c != ' ' && c != '\t') blank = false;
      }
      encoded[i] = blank ? null : b;
    });
    int[] line = new int[n]; // the batch's line of each document, -1 for a blank one
    long[] offset = new long[n];
    long total = 0;
    int lines = 0;
    for (int i = 0; i < n; i++) {
      if (encoded[i] == null) {
        line[i] = -1;
        results[i] = chargeResult(documents.get(i));
        continue;
      }
      line[i] = lines++;
      offset[i] = total;
      total += encoded[i].length + 1L;
    }
    if (lines == 0) return Arrays.asList(results);
    // The batch's text comes from malloc: the arena would zero it first, a pass over all of it.
    MemorySegment in;
    try {
      in = ((MemorySegment) MALLOC.invokeExact(total)).reinterpret(total);
    } catch (Throwable t) {
      throw rethrow(t);
    }
    if (in.equals(MemorySegment.NULL)) {
      throw new ZoralException(Layouts.ERROR_MEMORY, "no memory for a batch of " + total + " bytes");
    }
    try (Arena arena = Arena.ofConfined()) {
      Parallel.run(threads, n, i -> {
        byte[] b = encoded[i];
        if (b == null) return;
        MemorySegment.copy(b, 0, in, Native.BYTE, offset[i], b.length);
        in.set(Native.BYTE, offset[i] + b.length, (byte) '\n');
        encoded[i] = null;
      });
      MemorySegment resultsOut = arena.allocate(Native.ADDRESS);
      MemorySegment countOut = arena.allocate(Native.SIZE);
      int status = (int) CHARGE_MANY.invokeExact(in, total, threads, resultsOut, countOut);
      if (status != OK) {
        throw new ZoralException(status, "the batch of " + lines + " documents did not run: " + statusText(status));
      }
      long count = countOut.get(Native.SIZE, 0);
      MemorySegment array = resultsOut.get(Native.ADDRESS, 0).reinterpret(count * RESULT_SIZE);
      try {
        if (count != lines) {
          throw new ZoralException(0, "the library returned " + count + " results for a batch of " + lines + " documents");
        }
        Parallel.run(threads, n, i -> {
          if (line[i] >= 0) {
            long at = line[i] * RESULT_SIZE;
            results[i] = read(array, at, array.get(Native.INT, at + RESULT_STATUS));
          }
        });
      } finally {
        FREE_RESULTS.invokeExact(array, count);
      }
    } catch (Throwable t) {
      throw rethrow(t);
    } finally {
      try {
        FREE.invokeExact(in);
      } catch (Throwable t) {
        throw rethrow(t);
      }
    }
    return Arrays.asList(results);
  }

  /** The library's version, "MAJOR.MINOR.PATCH". */
  public static String version() {
    try {
      return ((MemorySegment) VERSION.invokeExact()).reinterpret(Long.MAX_VALUE).getString(0);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /** The library's text for a status code. */
  public static String statusText(int status) {
    try {
      return ((MemorySegment) STATUS_TEXT.invokeExact(status)).reinterpret(Long.MAX_VALUE).getString(0);
    } catch (Throwable t) {
      throw rethrow(t);
    }
  }

  /** Whether a status code is an error (the call did not run) rather than OK or a warning. */
  public static boolean isError(int status) {
    return Native.isError(status);
  }

  /** The binding library this process loaded, and the policy module given to it (null: its own). */
  public static String libraryPath() {
    return Native.LIBRARY_PATH;
  }

  public static String modulePath() {
    return Native.MODULE_PATH;
  }

  private static Result read(MemorySegment results, long at, int status) {
    MemorySegment data = results.get(Native.ADDRESS, at + RESULT_DATA);
    long size = results.get(Native.SIZE, at + RESULT_BYTES);
    if (size > Integer.MAX_VALUE - 8) {
      throw new ZoralException(0, "a result document of " + size + " bytes is more than a Java string holds");
    }
    byte[] bytes = size == 0 ? new byte[0] : data.reinterpret(size).toArray(Native.BYTE);
    return new Result(status, new String(bytes, StandardCharsets.UTF_8));
  }

  /** The "error" member of an error document. */
  static String errorMessage(String document) {
    int key = document.indexOf("\"error\"");
    if (key < 0) return document.strip();
    int i = document.indexOf('"', document.indexOf(':', key) + 1);
    if (i < 0) return document.strip();
    StringBuilder s = new StringBuilder();
    for (i++; i < document.length(); i++) {
      char c = document.charAt(i);
      if (c == '"') return s.toString();
      if (c == '\\' && i + 1 < document.length()) {
        char e = document.charAt(++i);
        switch (e) {
          case 'n' -> s.append('\n');
          case 't' -> s.append('\t');
          case 'r' -> s.append('\r');
          case 'b' -> s.append('\b');
          case 'f' -> s.append('\f');
          case 'u' -> {
            if (i + 4 < document.length()) {
              s.append((char) Integer.parseInt(document.substring(i + 1, i + 5), 16));
              i += 4;
            }
          }
          default -> s.append(e);
        }
      } else {
        s.append(c);
      }
    }
    return document.strip();
  }

  static RuntimeException rethrow(Throwable t) {
    return Native.rethrow(t);
  }
}
