package zoral;

import java.lang.foreign.Arena;
import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.StructLayout;
import java.lang.foreign.SymbolLookup;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * The policy over the callback interface, for an application that keeps its own payroll
 * services and ledger: it positions a loan's buffers and calls {@code ZORAL}, which asks the
 * application's {@link Services}, {@link Ledger} and {@link Platform} what it needs, on the
 * calling thread, during the call. What the call appended to the output queue and wrote to
 * the trace file comes back in its {@link Outcome}.
 *
 * <p>One Host may be used from any number of threads at once: each call binds the calling
 * thread for its own duration. The application's objects are then called from those threads.
 * A callback that throws ends nothing at once (no exception may cross into the library): the
 * call goes on with an empty answer and then throws a {@link ZoralException} whose cause is
 * the first exception, its entries discarded.
 */
public final class Host implements AutoCloseable {
  /** The payroll services; every text is UTF-8 on the library's side. */
  public interface Services {
    /** A system-wide setting's current value; defaultValue when it is missing. */
    String LEERVSV(String name, String description, String kind, String defaultValue, String extra1, String extra2);

    /** A concept's variable; "" when it is missing. */
    String VARCPTGEN(String conceptCode, String option1, String option2, String variable);

    /** The loan's balance under the concept. */
    double O_SLDMSP(String loan, String conceptCode);

    /** day moved by days in the commercial calendar (30-day months), forward for "+". */
    int O_FCHCOMERCIAL(int day, int days, String direction);

    /** text as an SQL literal that stands as one value whatever it holds. */
    String FNSQLFMT(String text);
  }

  /** ACCESS:LIB: the loan's ledger rows, for the selection the policy sends. */
  public interface Ledger {
    /** Runs the selection; null when it ran, else why it failed. */
    LedgerError send(String sql);

    /** The next row of the last selection; null after the last. */
    LedgerRow next();
  }

  /** Used only when the ledger selection fails. */
  public interface Platform {
    /** Shows the stop message: true lets the program go on, false ends it. */
    boolean stopMessage(String text);

    void setClipboard(String text);
  }

  public record LedgerError(String error, String fileError) {}

  /** One ledger row; FECHA is a day number (0001-01-01 is day 1, 0 the empty date). */
  public record LedgerRow(String EMPLEADO, String N_PRESTAMO, int FECHA, String Marca, double Valor, double Aplicado) {}

  /** MSP, the loan; dates are day numbers, 0 the empty date. */
  public record Loan(String EMPLEADO, String N_PRESTAMO, double Cuota, double I, double Vlr_Base, double Tasa_A,
                     int Amortizacion, int Per_I, int F_Inicio, int F_Ult_Dscto, int F_Ult_Int,
                     String Pag_Interes, String Calendar) {}

  /** CMP, the loan's concepts. */
  public record Concepts(String Cpto_K, String Cpto_I, String Cpto_A, double Vlr_I_Exc, double Vlr_Min_A) {}

  /** CPR, the period. */
  public record Period(int F_Ini, int F_Fin) {}

  /** TNM, the payroll type. */
  public record PayrollType(double Dias_P, double Div_A, double Fac_A) {}

  /** TAB_N's own fields, copied into every entry of the call. */
  public record EntryFields(String EMPLEADO, String N_PRESTAMO, long Loan) {}

  /** One entry the call appended to the output queue. */
  public record Entry(String Concepto, double Valor, String EMPLEADO, String N_PRESTAMO, long Loan) {}

  /**
   * What one call left: its status ({@link Zoral#OK}, {@link Zoral#TEXT_ADJUSTED}, or the error
   * that refused it, with the library's reason), the entries and trace lines (blank padding
   * kept), the loan fields the policy filled in, and whether the stop message ended the
   * program (the application should end then).
   */
  public record Outcome(int status, String reason, List<Entry> entries, List<String> trace,
                        int F_Ult_Dscto, int F_Ult_Int, int Per_I, boolean ended) {}

  private static final MethodHandle BIND = Native.function("zoral_bind",
      FunctionDescriptor.of(Native.INT, Native.ADDRESS));
  private static final MethodHandle LAST_STATUS = Native.function("zoral_last_status",
      FunctionDescriptor.of(Native.INT));
  private static final MethodHandle LAST_ERROR = Native.function("zoral_last_error",
      FunctionDescriptor.of(Native.ADDRESS));
  private static final MethodHandle OUT_SET = Native.function("zoral_out_set",
      FunctionDescriptor.ofVoid(Native.ADDRESS, Native.ADDRESS, Native.SIZE));

  private static final ThreadLocal<Call> CURRENT = new ThreadLocal<>();

  private final Services services;
  private final Ledger ledger;
  private final Platform platform;
  private final Arena stubs = Arena.ofShared();
  private final MethodHandle zoral;
  private final MemorySegment queueAdd, traceAdd, send, next, leervsv, varcptgen, sldmsp, fchcomercial, fnsqlfmt,
      stopMessage, setClipboard;

  /** A host over the policy module loaded with this package (see {@link Zoral}). */
  public Host(Services services, Ledger ledger, Platform platform) {
    this(services, ledger, platform, null);
  }

  /** A host over the policy module at modulePath (null: the one loaded with this package). */
  public Host(Services services, Ledger ledger, Platform platform, String modulePath) {
    this.services = services;
    this.ledger = ledger;
    this.platform = platform;
    Path module = Path.of(modulePath != null ? modulePath : defaultModule());
    MemorySegment symbol = SymbolLookup.libraryLookup(module, Arena.global()).find("ZORAL")
        .orElseThrow(() -> new ZoralException(0, "the policy module " + module + " has no ZORAL procedure"));
    zoral = Native.LINKER.downcallHandle(symbol, FunctionDescriptor.ofVoid());
    var A = Native.ADDRESS;
    queueAdd = stub("queueAdd", FunctionDescriptor.ofVoid(A, A));
    traceAdd = stub("traceAdd", FunctionDescriptor.ofVoid(A, A));
    send = stub("send", FunctionDescriptor.ofVoid(A, A, A, A));
    next = stub("next", FunctionDescriptor.of(Native.INT, A, A));
    leervsv = stub("leervsv", FunctionDescriptor.ofVoid(A, A, A, A, A, A, A, A));
    varcptgen = stub("varcptgen", FunctionDescriptor.ofVoid(A, A, A, A, A, A));
    sldmsp = stub("sldmsp", FunctionDescriptor.of(Layouts.F64, A, A, A));
    fchcomercial = stub("fchcomercial", FunctionDescriptor.of(Native.INT, A, Native.INT, Native.INT, A));
    fnsqlfmt = stub("fnsqlfmt", FunctionDescriptor.ofVoid(A, A, A));
    stopMessage = stub("stopMessage", FunctionDescriptor.of(Native.INT, A, A));
    setClipboard = stub("setClipboard", FunctionDescriptor.ofVoid(A, A));
  }

  private static String defaultModule() {
    if (Native.MODULE_PATH != null) return Native.MODULE_PATH;
    Path dir = Path.of(Native.LIBRARY_PATH).toAbsolutePath().getParent();
    Path installed = dir.resolve("zoral").resolve("libzoral.so");
    return (Files.isRegularFile(installed) ? installed : dir.resolve("libzoral.so")).toString();
  }

  private MemorySegment stub(String name, FunctionDescriptor descriptor) {
    try {
      MethodHandle h = MethodHandles.lookup().findStatic(Host.class, name,
          descriptor.toMethodType().insertParameterTypes(0, Host.class));
      return Native.LINKER.upcallStub(h.bindTo(this), descriptor, stubs);
    } catch (ReflectiveOperationException e) {
      throw new IllegalStateException(e);
    }
  }

  /** Frees the callbacks' entry points; no call may be running. */
  @Override
  public void close() {
    stubs.close();
  }

  /** Charges one loan on the calling thread. */
  public Outcome charge(Loan msp, Concepts cmp, Period cpr, PayrollType tnm, EntryFields fields) {
    Call previous = CURRENT.get();
    try (Arena arena = Arena.ofConfined()) {
      Call call = new Call(this, arena);
      MemorySegment m = arena.allocate(Layouts.MSP);
      m.set(Layouts.U32, 0, (int) Layouts.MSP.byteSize());
      call.text(m, Layouts.MSP, "EMPLEADO", msp.EMPLEADO());
      call.text(m, Layouts.MSP, "N_PRESTAMO", msp.N_PRESTAMO());
      put(m, Layouts.MSP, "Cuota", msp.Cuota());
      put(m, Layouts.MSP, "I", msp.I());
      put(m, Layouts.MSP, "Vlr_Base", msp.Vlr_Base());
      put(m, Layouts.MSP, "Tasa_A", msp.Tasa_A());
      put(m, Layouts.MSP, "Amortizacion", msp.Amortizacion());
      put(m, Layouts.MSP, "Per_I", msp.Per_I());
      put(m, Layouts.MSP, "F_Inicio", msp.F_Inicio());
      put(m, Layouts.MSP, "F_Ult_Dscto", msp.F_Ult_Dscto());
      put(m, Layouts.MSP, "F_Ult_Int", msp.F_Ult_Int());
      call.text(m, Layouts.MSP, "Pag_Interes", msp.Pag_Interes());
      call.text(m, Layouts.MSP, "Calendar", msp.Calendar());
      MemorySegment c = arena.allocate(Layouts.CMP);
      c.set(Layouts.U32, 0, (int) Layouts.CMP.byteSize());
      call.text(c, Layouts.CMP, "Cpto_K", cmp.Cpto_K());
      call.text(c, Layouts.CMP, "Cpto_I", cmp.Cpto_I());
      call.text(c, Layouts.CMP, "Cpto_A", cmp.Cpto_A());
      put(c, Layouts.CMP, "Vlr_I_Exc", cmp.Vlr_I_Exc());
      put(c, Layouts.CMP, "Vlr_Min_A", cmp.Vlr_Min_A());
      MemorySegment p = arena.allocate(Layouts.CPR);
      p.set(Layouts.U32, 0, (int) Layouts.CPR.byteSize());
      put(p, Layouts.CPR, "F_Ini", cpr.F_Ini());
      put(p, Layouts.CPR, "F_Fin", cpr.F_Fin());
      MemorySegment t = arena.allocate(Layouts.TNM);
      t.set(Layouts.U32, 0, (int) Layouts.TNM.byteSize());
      put(t, Layouts.TNM, "Dias_P", tnm.Dias_P());
      put(t, Layouts.TNM, "Div_A", tnm.Div_A());
      put(t, Layouts.TNM, "Fac_A", tnm.Fac_A());
      MemorySegment e = arena.allocate(Layouts.TAB_N);
      e.set(Layouts.U32, 0, (int) Layouts.TAB_N.byteSize());
      call.text(e, Layouts.TAB_N, "Concepto", "");
      call.text(e, Layouts.TAB_N, "EMPLEADO", fields.EMPLEADO());
      call.text(e, Layouts.TAB_N, "N_PRESTAMO", fields.N_PRESTAMO());
      e.set(Layouts.I64, Layouts.offset(Layouts.TAB_N, "Loan"), fields.Loan());

      MemorySegment b = arena.allocate(Layouts.BINDING);
      b.set(Layouts.U32, Layouts.offset(Layouts.BINDING, "version"), Layouts.INTERFACE_VERSION);
      b.set(Layouts.U32, Layouts.offset(Layouts.BINDING, "size"), (int) Layouts.BINDING.byteSize());
      pointer(b, "MSP", m);
      pointer(b, "CMP", c);
      pointer(b, "CPR", p);
      pointer(b, "TNM", t);
      pointer(b, "TAB_N", e);
      pointer(b, "GLO_TAB_N", table(arena, Layouts.OUTPUT_QUEUE, "add", queueAdd));
      pointer(b, "RRU", table(arena, Layouts.TRACE_FILE, "add", traceAdd));
      pointer(b, "ACCESS_LIB", table(arena, Layouts.LEDGER, "send", send, "next", next));
      pointer(b, "services", table(arena, Layouts.SERVICES, "LEERVSV", leervsv, "VARCPTGEN", varcptgen,
          "O_SLDMSP", sldmsp, "O_FCHCOMERCIAL", fchcomercial, "FNSQLFMT", fnsqlfmt));
      pointer(b, "platform", table(arena, Layouts.PLATFORM, "stop_message", stopMessage, "set_clipboard", setClipboard));

      int status = (int) BIND.invokeExact(b);
      if (status != Zoral.OK) return call.refused(status, m);
      CURRENT.set(call);
      try {
        zoral.invokeExact();
        status = (int) LAST_STATUS.invokeExact();
        Outcome o = status == Zoral.OK || !Native.isError(status) ? call.outcome(status, "", m) : call.refused(status, m);
        if (call.failure != null) {
          throw new ZoralException(0, "a callback of the call on loan " + msp.N_PRESTAMO() + " threw: " + call.failure,
              call.failure);
        }
        return o;
      } finally {
        CURRENT.set(previous);
        int unbound = (int) BIND.invokeExact(MemorySegment.NULL);
        assert unbound == Zoral.OK;
      }
    } catch (Throwable x) {
      throw Native.rethrow(x);
    }
  }

  private static void put(MemorySegment s, StructLayout l, String member, double v) {
    s.set(Layouts.F64, Layouts.offset(l, member), v);
  }

  private static void put(MemorySegment s, StructLayout l, String member, int v) {
    s.set(Layouts.I32, Layouts.offset(l, member), v);
  }

  private static void pointer(MemorySegment binding, String member, MemorySegment to) {
    binding.set(Layouts.PTR, Layouts.offset(Layouts.BINDING, member), to);
  }

  private static MemorySegment table(Arena arena, StructLayout l, Object... functions) {
    MemorySegment s = arena.allocate(l);
    s.set(Layouts.U32, 0, (int) l.byteSize());
    for (int i = 0; i < functions.length; i += 2) {
      s.set(Layouts.PTR, Layouts.offset(l, (String) functions[i]), (MemorySegment) functions[i + 1]);
    }
    return s;
  }

  private static byte[] utf8(String s) {
    return (s == null ? "" : s).getBytes(StandardCharsets.UTF_8);
  }

  static String read(MemorySegment textPointer) {
    MemorySegment t = textPointer.reinterpret(Layouts.TEXT.byteSize());
    long size = t.get(Layouts.SIZE_T, 8);
    if (size == 0) return "";
    byte[] bytes = t.get(Layouts.PTR, 0).reinterpret(size).toArray(Native.BYTE);
    return new String(bytes, StandardCharsets.UTF_8);
  }

  /** One call's state: its memory, what it collected, the first exception of a callback. */
  private static final class Call {
    final Host host;
    final Arena arena;
    final List<Entry> entries = new ArrayList<>();
    final List<String> trace = new ArrayList<>();
    Throwable failure;
    boolean ended;

    Call(Host host, Arena arena) {
      this.host = host;
      this.arena = arena;
    }

    MemorySegment bytes(byte[] b) {
      MemorySegment m = arena.allocate(Math.max(1, b.length));
      MemorySegment.copy(b, 0, m, Native.BYTE, 0, b.length);
      return m;
    }

    void text(MemorySegment s, StructLayout l, String member, String value) {
      long at = Layouts.offset(l, member);
      byte[] b = utf8(value);
      s.set(Layouts.PTR, at, bytes(b));
      s.set(Layouts.SIZE_T, at + 8, b.length);
    }

    void out(MemorySegment out, String value) throws Throwable {
      byte[] b = utf8(value);
      OUT_SET.invokeExact(out, bytes(b), (long) b.length);
    }

    void fail(Throwable t) {
      if (failure == null) failure = t;
    }

    Outcome outcome(int status, String reason, MemorySegment msp) {
      return new Outcome(status, reason, failure == null ? List.copyOf(entries) : List.of(), List.copyOf(trace),
          msp.get(Layouts.I32, Layouts.offset(Layouts.MSP, "F_Ult_Dscto")),
          msp.get(Layouts.I32, Layouts.offset(Layouts.MSP, "F_Ult_Int")),
          msp.get(Layouts.I32, Layouts.offset(Layouts.MSP, "Per_I")), ended);
    }

    Outcome refused(int status, MemorySegment msp) throws Throwable {
      String reason = ((MemorySegment) LAST_ERROR.invokeExact()).reinterpret(Long.MAX_VALUE).getString(0);
      return new Outcome(status, reason, List.of(), List.of(),
          msp.get(Layouts.I32, Layouts.offset(Layouts.MSP, "F_Ult_Dscto")),
          msp.get(Layouts.I32, Layouts.offset(Layouts.MSP, "F_Ult_Int")),
          msp.get(Layouts.I32, Layouts.offset(Layouts.MSP, "Per_I")), false);
    }
  }

  private static Call call() {
    return CURRENT.get();
  }

  // The callbacks. Each runs on the calling thread, during its call; none lets an exception
  // out (the library cannot take one).

  private static void queueAdd(Host h, MemorySegment user, MemorySegment entry) {
    Call c = call();
    try {
      MemorySegment e = entry.reinterpret(Layouts.TAB_N.byteSize());
      c.entries.add(new Entry(read(e.asSlice(Layouts.offset(Layouts.TAB_N, "Concepto"))),
          e.get(Layouts.F64, Layouts.offset(Layouts.TAB_N, "Valor")),
          read(e.asSlice(Layouts.offset(Layouts.TAB_N, "EMPLEADO"))),
          read(e.asSlice(Layouts.offset(Layouts.TAB_N, "N_PRESTAMO"))),
          e.get(Layouts.I64, Layouts.offset(Layouts.TAB_N, "Loan"))));
    } catch (Throwable t) {
      c.fail(t);
    }
  }

  private static void traceAdd(Host h, MemorySegment user, MemorySegment line) {
    Call c = call();
    try {
      c.trace.add(read(line));
    } catch (Throwable t) {
      c.fail(t);
    }
  }

  private static void send(Host h, MemorySegment user, MemorySegment sql, MemorySegment error, MemorySegment fileError) {
    Call c = call();
    try {
      LedgerError e = h.ledger.send(read(sql));
      if (e != null) {
        c.out(error, e.error());
        c.out(fileError, e.fileError());
      }
    } catch (Throwable t) {
      c.fail(t);
    }
  }

  private static int next(Host h, MemorySegment user, MemorySegment row) {
    Call c = call();
    try {
      LedgerRow r = h.ledger.next();
      if (r == null) return 0;
      MemorySegment s = row.reinterpret(Layouts.LIB.byteSize());
      c.text(s, Layouts.LIB, "EMPLEADO", r.EMPLEADO());
      c.text(s, Layouts.LIB, "N_PRESTAMO", r.N_PRESTAMO());
      put(s, Layouts.LIB, "FECHA", r.FECHA());
      c.text(s, Layouts.LIB, "Marca", r.Marca());
      put(s, Layouts.LIB, "Valor", r.Valor());
      put(s, Layouts.LIB, "Aplicado", r.Aplicado());
      return 1;
    } catch (Throwable t) {
      c.fail(t);
      return 0;
    }
  }

  private static void leervsv(Host h, MemorySegment user, MemorySegment name, MemorySegment description,
                              MemorySegment kind, MemorySegment defaultValue, MemorySegment extra1,
                              MemorySegment extra2, MemorySegment result) {
    Call c = call();
    try {
      c.out(result, h.services.LEERVSV(read(name), read(description), read(kind), read(defaultValue),
          read(extra1), read(extra2)));
    } catch (Throwable t) {
      c.fail(t);
    }
  }

  private static void varcptgen(Host h, MemorySegment user, MemorySegment code, MemorySegment option1,
                                MemorySegment option2, MemorySegment variable, MemorySegment result) {
    Call c = call();
    try {
      c.out(result, h.services.VARCPTGEN(read(code), read(option1), read(option2), read(variable)));
    } catch (Throwable t) {
      c.fail(t);
    }
  }

  private static double sldmsp(Host h, MemorySegment user, MemorySegment loan, MemorySegment code) {
    Call c = call();
    try {
      return h.services.O_SLDMSP(read(loan), read(code));
    } catch (Throwable t) {
      c.fail(t);
      return 0;
    }
  }

  private static int fchcomercial(Host h, MemorySegment user, int day, int days, MemorySegment direction) {
    Call c = call();
    try {
      return h.services.O_FCHCOMERCIAL(day, days, read(direction));
    } catch (Throwable t) {
      c.fail(t);
      return 0;
    }
  }

  private static void fnsqlfmt(Host h, MemorySegment user, MemorySegment text, MemorySegment result) {
    Call c = call();
    try {
      c.out(result, h.services.FNSQLFMT(read(text)));
    } catch (Throwable t) {
      c.fail(t);
    }
  }

  private static int stopMessage(Host h, MemorySegment user, MemorySegment text) {
    Call c = call();
    try {
      boolean goOn = h.platform.stopMessage(read(text));
      if (!goOn) c.ended = true;
      return goOn ? 1 : 0;
    } catch (Throwable t) {
      c.fail(t);
      return 1;
    }
  }

  private static void setClipboard(Host h, MemorySegment user, MemorySegment text) {
    Call c = call();
    try {
      h.platform.setClipboard(read(text));
    } catch (Throwable t) {
      c.fail(t);
    }
  }
}
