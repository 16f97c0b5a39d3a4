package zoral;

/**
 * A call the library refused or could not run: {@link #status()} is the library's status code
 * (see {@link Zoral#statusText(int)}), the message says what is wrong.
 */
public class ZoralException extends RuntimeException {
  private static final long serialVersionUID = 1L;
  private final int status;

  public ZoralException(int status, String message) {
    super(message);
    this.status = status;
  }

  public ZoralException(int status, String message, Throwable cause) {
    super(message, cause);
    this.status = status;
  }

  /** The library's status code (an error code; 0 when the failure is this package's own). */
  public int status() {
    return status;
  }
}
